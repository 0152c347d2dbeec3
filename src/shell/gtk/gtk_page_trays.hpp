#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/plugins/menu_tray/menu_tray_backend.hpp"

namespace quorvalen::gtk {

// The trays and menus pages make, as GTK menus and tray indicators. Main thread only.
class GtkPageTrays final : public MenuTrayBackend {
public:
    struct Services {
        // Tray indicator ids start with it.
        std::string identifier;
        // The web view of the window with that label; null when there is none.
        std::function<GtkWidget*(std::string_view label)> web_view;
        // The private folder the icons' image files go to.
        std::function<Result<std::filesystem::path>()> icon_folder;
    };

    explicit GtkPageTrays(Services services) : services_(std::move(services)) {}
    ~GtkPageTrays() override { remove_all(); }
    GtkPageTrays(const GtkPageTrays&) = delete;
    GtkPageTrays& operator=(const GtkPageTrays&) = delete;

    Status show_tray(const TrayView& view) override;
    void remove_tray(std::uint32_t key) override;
    Status popup(std::string_view window_label, const MenuView& menu, std::optional<ScreenPoint> at) override;
    Status set_window_menu(std::string_view window_label, const std::optional<MenuView>& menu) override;
    Status perform(std::string_view window_label, PredefinedAction action, const AboutInfo& about) override;
    void set_item_handler(std::function<void(std::uint32_t key)> handler) override { on_item_ = std::move(handler); }

    // At exit: every tray icon and open menu goes.
    void remove_all();

private:
    struct Icon {
        GObject* indicator = nullptr;
        GtkWidget* menu = nullptr;
        std::filesystem::path image_file;
        std::optional<TrayView> shown;
    };

    GtkWidget* build_menu(const MenuView& entries);
    void fill_menu(GtkMenuShell* shell, const MenuView& entries);
    Status set_image(Icon& icon, const TrayView& view);
    static void on_activate(GtkMenuItem* item, gpointer self);
    static void release(Icon& icon);

    Services services_;
    std::function<void(std::uint32_t)> on_item_;
    std::map<std::uint32_t, Icon> icons_;
    GtkWidget* popup_ = nullptr;
    std::uint64_t image_counter_ = 0;
};

}  // namespace quorvalen::gtk
