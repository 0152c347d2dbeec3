#pragma once
#include <glib-object.h>

#include <filesystem>
#include <string>

namespace quorvalen::gtk {

// A tray indicator over libayatana-appindicator: a StatusNotifier item, or, where no
// StatusNotifier host runs, an XEmbed tray icon of our own whose X window class is `id`. The
// XEmbed icon follows the indicator's image, status and title. Main thread only; unref to remove.
GObject* new_tray_indicator(const std::string& id, const std::string& icon_name);

// The image from a PNG file: by name from its folder for StatusNotifier hosts, the file itself for
// the XEmbed icon. The file must stay until the image changes again.
void set_tray_indicator_icon(GObject* indicator, const std::filesystem::path& file, const std::string& description);

// No image: hosts show an empty icon.
void clear_tray_indicator_icon(GObject* indicator, const std::string& description);

// Whether a left click on the XEmbed icon opens the menu (it does unless told otherwise).
void set_tray_indicator_menu_on_left_click(GObject* indicator, bool menu_on_left_click);

}  // namespace quorvalen::gtk
