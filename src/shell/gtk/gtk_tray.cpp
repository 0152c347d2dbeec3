#include "shell/gtk/gtk_tray.hpp"

#include <cstring>

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/gtk_indicator.hpp"

namespace quorvalen::gtk {
namespace {

constexpr const char* kItemIdKey = "quorvalen-tray-item";
constexpr const char* kIconFileKey = "quorvalen-tray-icon-file";
constexpr const char* kNoLeftClickMenuKey = "quorvalen-tray-no-left-click-menu";

// The indicator with its own XEmbed fallback. The library's fallback names its status icon after
// GTK has mapped the icon's window; GTK then unmaps, unrealizes and maps it again while the tray
// embeds it, which ends in "gdk_window_thaw_toplevel_updates: assertion failed" at every start
// under an XEmbed tray. Ours sets the window class on the X window as it stands instead.
struct TrayIndicator {
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(TrayIndicator, tray_indicator, APP_INDICATOR_TYPE)

void tray_indicator_init(TrayIndicator*) {}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is GTK 3's only XEmbed tray icon

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (menu != nullptr) gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_icon_activate(GtkStatusIcon* icon, gpointer indicator) {
    if (g_object_get_data(G_OBJECT(indicator), kNoLeftClickMenuKey) != nullptr) return;
    pop_up_menu(icon, 1, gtk_get_current_event_time(), static_cast<AppIndicator*>(indicator));
}

void follow_icon(AppIndicator* indicator, gpointer icon) {
    if (const auto* file = static_cast<const char*>(g_object_get_data(G_OBJECT(indicator), kIconFileKey))) {
        gtk_status_icon_set_from_file(GTK_STATUS_ICON(icon), file);
    } else {
        gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon), nullptr);
    }
}

void follow_status(AppIndicator*, const gchar* status, gpointer icon) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), std::strcmp(status, "Passive") != 0 ? TRUE : FALSE);
}

void follow_title(GObject* indicator, GParamSpec*, gpointer icon) {
    const char* title = app_indicator_get_title(APP_INDICATOR(indicator));
    gtk_status_icon_set_title(GTK_STATUS_ICON(icon), title == nullptr ? "" : title);
    gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon), title != nullptr && *title != '\0' ? title : nullptr);
}

void on_icon_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
    pop_up_menu(icon, button, time, static_cast<AppIndicator*>(indicator));
}

GtkStatusIcon* xembed_fallback(AppIndicator* indicator) {
    GtkStatusIcon* icon = gtk_status_icon_new();
    GdkDisplay* display = gdk_display_get_default();
    if (const char* id = app_indicator_get_id(indicator); id != nullptr && GDK_IS_X11_DISPLAY(display)) {
        XClassHint hint{const_cast<char*>(id), const_cast<char*>(id)};
        XSetClassHint(GDK_DISPLAY_XDISPLAY(display), gtk_status_icon_get_x11_window_id(icon), &hint);
    }
    follow_title(G_OBJECT(indicator), nullptr, icon);
    follow_icon(indicator, icon);
    g_signal_connect(icon, "activate", G_CALLBACK(on_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_popup_menu), indicator);
    g_signal_connect_object(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(follow_icon), icon, GConnectFlags{});
    g_signal_connect_object(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(follow_status), icon,
                            GConnectFlags{});
    g_signal_connect_object(indicator, "notify::title", G_CALLBACK(follow_title), icon, GConnectFlags{});
    return icon;
}

// A StatusNotifier host appeared after the fallback was made.
void xembed_unfallback(AppIndicator*, GtkStatusIcon* icon) {
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

void tray_indicator_class_init(TrayIndicatorClass* type) {
    type->parent_class.fallback = xembed_fallback;
    type->parent_class.unfallback = xembed_unfallback;
}

}  // namespace

GObject* new_tray_indicator(const std::string& id, const std::string& icon_name) {
    // What app_indicator_new sets, on our subclass.
    return G_OBJECT(g_object_new(tray_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                 "icon-name", icon_name.c_str(), nullptr));
}

void set_tray_indicator_icon(GObject* indicator, const std::filesystem::path& file, const std::string& description) {
    g_object_set_data_full(indicator, kIconFileKey, g_strdup(file.c_str()), g_free);
    app_indicator_set_icon_theme_path(APP_INDICATOR(indicator), file.parent_path().c_str());
    app_indicator_set_icon_full(APP_INDICATOR(indicator), file.stem().c_str(), description.c_str());
}

void clear_tray_indicator_icon(GObject* indicator, const std::string& description) {
    g_object_set_data(indicator, kIconFileKey, nullptr);
    app_indicator_set_icon_full(APP_INDICATOR(indicator), "", description.c_str());
}

void set_tray_indicator_menu_on_left_click(GObject* indicator, bool menu_on_left_click) {
    g_object_set_data(indicator, kNoLeftClickMenuKey, menu_on_left_click ? nullptr : GINT_TO_POINTER(1));
}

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

    tray->indicator_ = new_tray_indicator(identifier, icon_file ? icon_file->stem().string() : std::string());
    if (tray->indicator_ == nullptr) return fail("Could not create the tray icon.");
    auto* indicator = APP_INDICATOR(tray->indicator_);
    if (icon_file) set_tray_indicator_icon(tray->indicator_, *icon_file, spec.tooltip);
    // The title is what StatusNotifier hosts and the XEmbed fallback show as the tooltip.
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    // Active before the menu: setting the menu may already make the fallback, which stays as made.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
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
