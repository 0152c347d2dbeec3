#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/tray.hpp"
#include "support/result.hpp"

namespace quorvalen::gtk {

// The tray icon over libayatana-appindicator (a StatusNotifier item, or an XEmbed tray icon where
// no StatusNotifier host runs). Both mouse buttons open the menu. Main thread only.
class GtkTray {
public:
    // `icon_file`: a PNG of the default window icon, when the application has one.
    static Result<std::unique_ptr<GtkTray>> create(const std::string& identifier, TraySpec spec,
                                                   const std::optional<std::filesystem::path>& icon_file,
                                                   std::function<void(const std::string& item_id)> on_item);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

private:
    GtkTray() = default;
    static void on_activate(GtkMenuItem* item, gpointer self);

    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::function<void(const std::string&)> on_item_;
};

}  // namespace quorvalen::gtk
