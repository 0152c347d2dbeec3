/*
 * Turns menu and tray descriptions into GTK menus, menu bars and tray indicators, and sends the
 * key of a chosen item back through one handler. show_tray keeps an entry per key in icons_
 * together with the view it last showed, and rebuilds the image or the menu when that part
 * differs. Tray menus, popups, menu bars and submenus share fill_menu, which stamps the key on an
 * item for on_activate to read back. Calls about a window find its web view by label first and
 * fail when there is none. GTK objects and image files have to be given up through release or
 * remove_all, because the map entries do not free them by themselves.
 */
#include "shell/gtk/gtk_page_trays.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_indicator.hpp"
#include "shell/gtk/pixbuf_decoder.hpp"
#include "shell/plugins/menu_tray/menu_tray_texts.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "support/files.hpp"

namespace quorvalen::gtk {
namespace {

constexpr const char* kItemKey = "quorvalen-page-menu-item";
// The box around a web view keeps a borrowed pointer to its menu bar under this key;
// set_window_menu clears it before the bar is destroyed.
constexpr const char* kMenuBarKey = "quorvalen-page-menu-bar";
constexpr int kMenuIconSize = 16;

// Collected in an int because combining enum values with | yields an int in C++, then cast back
// once. Control and shift give GDK_CONTROL_MASK | GDK_SHIFT_MASK, which is 4 | 1 = 5; no flag set
// gives 0.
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
    // Fetched before the icon branch moves it: once the box is in place, the item's child is the
    // box and no longer the label.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (entry.icon) {
        // Pixels that give no pixbuf leave the item with its plain text label.
        if (GdkPixbuf* full = pixbuf_from_rgba(entry.icon->rgba, entry.icon->width, entry.icon->height)) {
            GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kMenuIconSize, kMenuIconSize, GDK_INTERP_BILINEAR);
            g_object_unref(full);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
            g_object_unref(small);
            // The item holds the label's reference, so removing it without this extra one would
            // destroy the label before the box can take it. The item has room for one child, so
            // the label must leave before the box goes in.
            g_object_ref(label);
            gtk_container_remove(GTK_CONTAINER(item), label);
            gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
            g_object_unref(label);
            gtk_container_add(GTK_CONTAINER(item), box);
        }
    }
    if (entry.accelerator && GTK_IS_ACCEL_LABEL(label)) {
        const guint key = gdk_keyval_from_name(entry.accelerator->keysym.c_str());
        // An unknown key name yields GDK_KEY_VoidSymbol; the item then shows no accelerator but
        // still works.
        if (key != GDK_KEY_VoidSymbol && key != 0) {
            // This draws the key combination in the label and binds nothing: pressing the keys
            // does not activate the item through this call.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers_of(*entry.accelerator));
        }
    }
}

}  // namespace

// The menu comes back with a floating reference. A caller either hands it to an owner, as
// fill_menu does for a submenu, or sinks it and later destroys and unreferences it, as show_tray
// and popup do.
GtkWidget* GtkPageTrays::build_menu(const MenuView& entries) {
    GtkWidget* menu = gtk_menu_new();
    fill_menu(GTK_MENU_SHELL(menu), entries);
    return menu;
}

// Takes the common base of menus and menu bars, so one routine serves both. A submenu goes back
// through build_menu, so nesting is as deep as the entries are.
void GtkPageTrays::fill_menu(GtkMenuShell* menu, const MenuView& entries) {
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntryView::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntryView::Kind::Check:
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                // Setting the mark emits "activate" when it changes the state, so it has to happen
                // before the handler is connected below. Otherwise building a menu with a checked
                // entry would be reported as a click.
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
        // A separator has no label for dress_item to work on and nothing to enable.
        if (entry.kind != MenuEntryView::Kind::Separator) {
            dress_item(item, entry);
            gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
        }
        // A submenu's parent item also emits "activate", when it opens; leaving it out keeps the
        // opening of a submenu from being reported as a choice.
        if (entry.kind == MenuEntryView::Kind::Item || entry.kind == MenuEntryView::Kind::Check) {
            // The number itself is stored in the pointer, so nothing is allocated or freed. Key 0
            // is stored as null and reads back as 0, the same as an item with no key.
            g_object_set_data(G_OBJECT(item), kItemKey, GUINT_TO_POINTER(entry.key));
            g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        }
        gtk_menu_shell_append(menu, item);
        gtk_widget_show_all(item);
    }
}

// GTK calls this with the pointer given at connection time. With no handler set, the choice is
// dropped.
void GtkPageTrays::on_activate(GtkMenuItem* item, gpointer self) {
    const auto key = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kItemKey));
    auto* trays = static_cast<GtkPageTrays*>(self);
    if (trays->on_item_) trays->on_item_(key);
}

// Shows the new image first and deletes the old file last, so a failure on the way leaves the
// former image, its file and icon.image_file as they were. The counter is shared by the trays: key
// 7 gets page-tray-7-1.png for the first image saved, and if key 9 comes next, its file is
// page-tray-9-2.png.
Status GtkPageTrays::set_image(Icon& icon, const TrayView& view) {
    // Copied now because icon.image_file is overwritten before the old file is removed.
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
        // Dropped before the result is looked at, so the success and failure paths both free it.
        g_object_unref(pixbuf);
        if (!saved) {
            // The message belongs to the error object, so it is copied before that is freed.
            std::string text = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            return fail("Could not save the tray icon's image: " + text);
        }
        set_tray_indicator_icon(icon.indicator, file, view.tooltip);
        icon.image_file = file;
    }
    // Empty on the first image, and after a view without one. A removal that fails leaves a stray
    // file but does not fail the update.
    if (!old_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(old_file, ignored);
    }
    return {};
}

// Creates the tray on the first call for a key and updates it afterwards. The lookup inserts an
// empty entry, so a failed creation has to erase it again; otherwise remnants of a tray that was
// never shown would stay in icons_.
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
    // The order of the test matters: a fresh icon has no shown view yet, and reading it would be
    // undefined. The same holds for the menu test below.
    if (fresh || icon.shown->icon != view.icon) {
        if (auto done = set_image(icon, view); !done) {
            // A tray that was there before keeps its former image, and its shown view stays
            // unchanged, so the next call with this image tries again.
            if (fresh) {
                release(icon);
                icons_.erase(view.key);
            }
            return done;
        }
    }
    // Hosts show the title as the tooltip, and the label beside the icon.
    app_indicator_set_title(indicator, view.tooltip.c_str());
    // The second text is the guide from which a host can reserve width; giving the label itself
    // reserves just what is shown.
    app_indicator_set_label(indicator, view.title.c_str(), view.title.c_str());
    set_tray_indicator_menu_on_left_click(icon.indicator, view.menu_on_left_click);
    // A new tray whose view is not visible is active only until the last status call of this
    // method sets it passive.
    if (fresh) app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (fresh || icon.shown->menu != view.menu) {
        GtkWidget* old_menu = icon.menu;
        // A view without a menu gets an empty one, so the indicator has a menu to hold in either
        // case.
        icon.menu = build_menu(view.menu.value_or(MenuView{}));
        // Makes the floating reference ours, so the menu lives until it is replaced or released,
        // whatever the indicator does with its own.
        g_object_ref_sink(icon.menu);
        app_indicator_set_menu(indicator, GTK_MENU(icon.menu));
        // The old menu goes only after the indicator has the new one, so the indicator is not left
        // with a destroyed menu. Destroying takes the widget apart; the unref gives up our
        // reference.
        if (old_menu != nullptr) {
            gtk_widget_destroy(old_menu);
            g_object_unref(old_menu);
        }
    }
    app_indicator_set_status(indicator, view.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    // Recorded last, so that a call that failed earlier is still compared with what is really on
    // display.
    icon.shown = view;
    return {};
}

// Clears each handle after freeing it, so a second call finds nothing to do. The image file goes
// after the indicator that displays it. The map entry stays; callers erase it.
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

// May run more than once: the exit sequence calls it and the destructor calls it again, finding an
// empty map and a null popup_. Menu bars are left alone, as they belong to their windows.
void GtkPageTrays::remove_all() {
    for (auto& [key, icon] : icons_) release(icon);
    icons_.clear();
    if (popup_ != nullptr) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
        popup_ = nullptr;
    }
}

// Returns as soon as the menu is asked to open; the choice arrives later through on_activate. The
// menu therefore has to outlive the call, and popup_ keeps it until the next popup or remove_all.
Status GtkPageTrays::popup(std::string_view window_label, const MenuView& menu, std::optional<ScreenPoint> at) {
    GtkWidget* view = services_.web_view ? services_.web_view(window_label) : nullptr;
    if (view == nullptr) return fail(std::string(kWindowNotFoundText));
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    // An unmapped window has nothing on screen to place a menu against.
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
        // The asked point counts from the web view's corner, but the menu is placed within the
        // toplevel. With a menu bar 30 pixels high above the view, (10, 20) becomes (10, 50).
        gtk_widget_translate_coordinates(view, toplevel, at->x, at->y, &x, &y);
    } else {
        gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);
    }
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // Freeing the event drops a reference to its window, so one is added here; without it the
    // toplevel's own window would lose a reference per popup.
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.send_event = TRUE;
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    // Tells GTK which pointer, and so which seat, the menu should grab.
    gdk_event_set_device(trigger, pointer);
    // A one-pixel rectangle with both anchors north-west puts the menu's top left corner on the
    // point.
    const GdkRectangle rect{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup_), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
}

// An empty optional removes the bar, while an empty list of entries still makes a bar without
// items. The box built for the first menu stays after the bar is gone, so later calls find it as
// the view's parent and skip the rewrapping.
Status GtkPageTrays::set_window_menu(std::string_view window_label, const std::optional<MenuView>& menu) {
    GtkWidget* view = services_.web_view ? services_.web_view(window_label) : nullptr;
    if (view == nullptr) return fail(std::string(kWindowNotFoundText));
    GtkWidget* toplevel = gtk_widget_get_toplevel(view);
    GtkWidget* box = gtk_widget_get_parent(view);
    if (box == toplevel) {
        if (!menu) return {};
        // The menu bar stands above the web view in a box of their own.
        g_object_ref(view);
        // The reference just taken keeps the web view alive while it has no parent; without it the
        // removal would destroy the page.
        gtk_container_remove(GTK_CONTAINER(toplevel), view);
        box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Packed from the end, which leaves the start of the box, its top, to a bar added now or
        // later.
        gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
        g_object_unref(view);
        gtk_container_add(GTK_CONTAINER(toplevel), box);
        gtk_widget_show(box);
    }
    if (auto* old_bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), kMenuBarKey))) {
        // Cleared before the bar is destroyed; a call without a menu sets no new pointer, and the
        // next one would otherwise destroy the bar a second time.
        g_object_set_data(G_OBJECT(box), kMenuBarKey, nullptr);
        gtk_widget_destroy(old_bar);
    }
    if (menu) {
        GtkWidget* bar = gtk_menu_bar_new();
        fill_menu(GTK_MENU_SHELL(bar), *menu);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_widget_show_all(bar);
        g_object_set_data(G_OBJECT(box), kMenuBarKey, bar);
    }
    return {};
}

// Fails only when the window is not found; what an editing command achieves in the page is not
// reported.
Status GtkPageTrays::perform(std::string_view window_label, PredefinedAction action, const AboutInfo& about) {
    GtkWidget* view = services_.web_view ? services_.web_view(window_label) : nullptr;
    if (view == nullptr) return fail(std::string(kWindowNotFoundText));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(view));
    const auto edit = [view](const char* command) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
    };
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // A window not yet realized has no surface; its state then counts as no flags, so Fullscreen
    // turns fullscreen on.
    const auto state = surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
    switch (action) {
        case PredefinedAction::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case PredefinedAction::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case PredefinedAction::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case PredefinedAction::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case PredefinedAction::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case PredefinedAction::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case PredefinedAction::Minimize: gtk_window_iconify(window); break;
        // Works as a toggle. A window that cannot be resized is not maximized, but one already
        // maximized can go back.
        case PredefinedAction::Maximize:
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else if (gtk_window_get_resizable(window)) {
                gtk_window_maximize(window);
            }
            break;
        case PredefinedAction::Fullscreen:
            if ((state & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
                gtk_window_unfullscreen(window);
            } else {
                gtk_window_fullscreen(window);
            }
            break;
        // The window and its page live on unseen; nothing is destroyed.
        case PredefinedAction::Hide: gtk_widget_hide(GTK_WIDGET(window)); break;
        // As the window manager's close button: close to tray applies.
        case PredefinedAction::CloseWindow: gtk_window_close(window); break;
        case PredefinedAction::About: {
            GtkWidget* dialog = gtk_about_dialog_new();
            auto* about_dialog = GTK_ABOUT_DIALOG(dialog);
            gtk_about_dialog_set_program_name(about_dialog, about.name.c_str());
            gtk_about_dialog_set_version(about_dialog, about.version.c_str());
            // Empty texts are left unset, so the dialog has no blank row for them.
            if (!about.comments.empty()) gtk_about_dialog_set_comments(about_dialog, about.comments.c_str());
            if (!about.copyright.empty()) gtk_about_dialog_set_copyright(about_dialog, about.copyright.c_str());
            // Only a web address becomes the dialog's link: it opens with the desktop's handler.
            if (about.website.starts_with("https://") || about.website.starts_with("http://")) {
                gtk_about_dialog_set_website(about_dialog, about.website.c_str());
            }
            gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
            // The dialog does not block: this method returns while it is open. Its response signal
            // passes the dialog as the first argument, so gtk_widget_destroy can serve as the
            // handler directly.
            g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(dialog);
            break;
        }
    }
    return {};
}

}  // namespace quorvalen::gtk
