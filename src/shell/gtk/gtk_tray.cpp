#include "shell/gtk/gtk_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

namespace quorvalen::gtk {
namespace {

constexpr const char* kItemIdKey = "quorvalen-tray-item";

}  // namespace

Result<std::unique_ptr<GtkTray>> GtkTray::create(const std::string& identifier, TraySpec spec,
                                                 const std::optional<std::filesystem::path>& icon_file,
                                                 std::function<void(const std::string& item_id)> on_item) {
    std::unique_ptr<GtkTray> tray(new GtkTray());
    tray->on_item_ = std::move(on_item);

    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const auto& entry : spec.items) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        if (item == nullptr) return fail("Could not create the tray menu item " + entry.id + ".");
        gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
        gtk_widget_show(item);
    }

    const std::string icon_name = icon_file ? icon_file->stem().string() : std::string();
    AppIndicator* indicator =
        app_indicator_new(identifier.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) return fail("Could not create the tray icon.");
    tray->indicator_ = G_OBJECT(indicator);
    if (icon_file) {
        app_indicator_set_icon_theme_path(indicator, icon_file->parent_path().c_str());
        app_indicator_set_icon_full(indicator, icon_name.c_str(), spec.tooltip.c_str());
    }
    // The title is what StatusNotifier hosts and the XEmbed fallback show as the tooltip.
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

GtkTray::~GtkTray() {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

void GtkTray::on_activate(GtkMenuItem* item, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    auto* tray = static_cast<GtkTray*>(self);
    if (id != nullptr && tray->on_item_) tray->on_item_(id);
}

}  // namespace quorvalen::gtk
