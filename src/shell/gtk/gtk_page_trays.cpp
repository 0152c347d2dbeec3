#include "shell/gtk/gtk_page_trays.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/gtk_indicator.hpp"
#include "shell/gtk/pixbuf_decoder.hpp"
#include "shell/plugin_texts.hpp"
#include "support/files.hpp"

namespace quorvalen::gtk {
namespace {

constexpr const char* kItemKey = "quorvalen-page-menu-item";
constexpr int kMenuIconSize = 16;

GdkModifierType modifiers_of(const Accelerator& accelerator) {
    int mods = 0;
    if (accelerator.control) mods |= GDK_CONTROL_MASK;
    if (accelerator.shift) mods |= GDK_SHIFT_MASK;
    if (accelerator.alt) mods |= GDK_MOD1_MASK;
    if (accelerator.super) mods |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mods);
}

// The item's label shows its text and, right-aligned, its accelerator; with an icon before both.
void dress_item(GtkWidget* item, const MenuEntryView& entry) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (entry.icon) {
        if (GdkPixbuf* full = pixbuf_from_rgba(entry.icon->rgba, entry.icon->width, entry.icon->height)) {
            GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kMenuIconSize, kMenuIconSize, GDK_INTERP_BILINEAR);
            g_object_unref(full);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
            g_object_unref(small);
            g_object_ref(label);
            gtk_container_remove(GTK_CONTAINER(item), label);
            gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
            g_object_unref(label);
            gtk_container_add(GTK_CONTAINER(item), box);
        }
    }
    if (entry.accelerator && GTK_IS_ACCEL_LABEL(label)) {
        const guint key = gdk_keyval_from_name(entry.accelerator->keysym.c_str());
        if (key != GDK_KEY_VoidSymbol && key != 0) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers_of(*entry.accelerator));
        }
    }
}

}  // namespace

GtkWidget* GtkPageTrays::build_menu(const MenuView& entries) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntryView::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntryView::Kind::Check:
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked ? TRUE : FALSE);
                break;
            case MenuEntryView::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.items));
                break;
            case MenuEntryView::Kind::Item:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                break;
        }
        if (entry.kind != MenuEntryView::Kind::Separator) {
            dress_item(item, entry);
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        }
        if (entry.kind == MenuEntryView::Kind::Item || entry.kind == MenuEntryView::Kind::Check) {
            g_object_set_data(G_OBJECT(item), kItemKey, GUINT_TO_POINTER(entry.key));
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show_all(item);
    }
    return menu;
}

void GtkPageTrays::on_activate(GtkMenuItem* item, gpointer self) {
    const auto key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kItemKey));
    auto* trays = static_cast<GtkPageTrays*>(self);
    if (trays->on_item_) trays->on_item_(key);
}

Status GtkPageTrays::set_image(Icon& icon, const TrayView& view) {
    const auto old_file = icon.image_file;
    if (!view.icon) {
        // No image of the page's: the icon shows an empty image rather than the previous one.
        clear_tray_indicator_icon(icon.indicator, view.tooltip);
        icon.image_file.clear();
    } else {
        auto folder = services_.icon_folder();
        if (!folder) return fail("Could not save the tray icon's image: " + folder.error());
        if (auto made = create_folders(*folder); !made) return fail("Could not save the tray icon's image: " + made.error());
        GdkPixbuf* pixbuf = pixbuf_from_rgba(view.icon->rgba, view.icon->width, view.icon->height);
        if (pixbuf == nullptr) return fail("Could not save the tray icon's image: the image is empty.");
        // A new name for every image: tray hosts keep an image by its name.
        const auto file = *folder / ("page-tray-" + std::to_string(view.key) + "-" + std::to_string(++image_counter_) + ".png");
        GError* error = nullptr;
        const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr) != FALSE;
        g_object_unref(pixbuf);
        if (!saved) {
            std::string text = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail("Could not save the tray icon's image: " + text);
        }
        set_tray_indicator_icon(icon.indicator, file, view.tooltip);
        icon.image_file = file;
    }
    if (!old_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(old_file, ignored);
    }
    return {};
}

Status GtkPageTrays::show_tray(const TrayView& view) {
    auto& icon = icons_[view.key];
    const bool fresh = icon.indicator == nullptr;
    if (fresh) {
        icon.indicator = new_tray_indicator(services_.identifier + "-tray-" + std::to_string(view.key), "");
        if (icon.indicator == nullptr) {
            icons_.erase(view.key);
            return fail("Could not create the tray icon.");
        }
    }
    auto* indicator = APP_INDICATOR(icon.indicator);
    if (fresh || icon.shown->icon != view.icon) {
        if (auto done = set_image(icon, view); !done) {
            if (fresh) {
                release(icon);
                icons_.erase(view.key);
            }
            return done;
        }
    }
    // Hosts show the title as the tooltip, and the label beside the icon.
    app_indicator_set_title(indicator, view.tooltip.c_str());
    app_indicator_set_label(indicator, view.title.c_str(), view.title.c_str());
    set_tray_indicator_menu_on_left_click(icon.indicator, view.menu_on_left_click);
    if (fresh) app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (fresh || icon.shown->menu != view.menu) {
        GtkWidget* old_menu = icon.menu;
        icon.menu = build_menu(view.menu.value_or(MenuView{}));
        g_object_ref_sink(icon.menu);
        app_indicator_set_menu(indicator, GTK_MENU(icon.menu));
        if (old_menu != nullptr) {
            gtk_widget_destroy(old_menu);
            g_object_unref(old_menu);
        }
    }
    app_indicator_set_status(indicator, view.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    icon.shown = view;
    return {};
}

void GtkPageTrays::release(Icon& icon) {
    if (icon.indicator != nullptr) {
        // Hides the XEmbed icon at once, whoever still holds the indicator.
        app_indicator_set_status(APP_INDICATOR(icon.indicator), APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(icon.indicator);
        icon.indicator = nullptr;
    }
    if (icon.menu != nullptr) {
        gtk_widget_destroy(icon.menu);
        g_object_unref(icon.menu);
        icon.menu = nullptr;
    }
    if (!icon.image_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(icon.image_file, ignored);
        icon.image_file.clear();
    }
}

void GtkPageTrays::remove_tray(std::uint32_t key) {
    const auto found = icons_.find(key);
    if (found == icons_.end()) return;
    release(found->second);
    icons_.erase(found);
}

void GtkPageTrays::remove_all() {
    for (auto& [key, icon] : icons_) release(icon);
    icons_.clear();
    if (popup_ != nullptr) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
        popup_ = nullptr;
    }
}

Status GtkPageTrays::popup(std::string_view window_label, const MenuView& menu, std::optional<ScreenPoint> at) {
    GtkWidget* view = services_.web_view ? services_.web_view(window_label) : nullptr;
    if (view == nullptr) return fail(std::string(kWindowNotFoundText));
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    if (!gtk_widget_get_mapped(toplevel)) return fail(std::string(kHiddenWindowMenuText));
    if (popup_ != nullptr) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    popup_ = build_menu(menu);
    g_object_ref_sink(popup_);
    gtk_menu_attach_to_widget(GTK_MENU(popup_), toplevel, nullptr);
    // A call from a page comes with no input event of its own; the menu takes the pointer's place
    // (or the asked one) and a stand-in click there, so that it can take the pointer and keyboard.
    GdkWindow* surface = gtk_widget_get_window(toplevel);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    int x = 0;
    int y = 0;
    if (at) {
        gtk_widget_translate_coordinates(view, toplevel, at->x, at->y, &x, &y);
    } else {
        gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
    }
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    const GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup_), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

}  // namespace quorvalen::gtk
