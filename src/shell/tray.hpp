#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

class Shell;

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

// The tray icon with its menu. Clicking the icon with either button opens the menu; the image is
// the application's default window icon, when it has one.
struct TraySpec {
    std::vector<TrayMenuItem> items;
    std::string tooltip;
    // Runs on the UI thread with the chosen item's id.
    std::function<void(Shell& app, std::string_view item_id)> on_menu_event;
};

}  // namespace quorvalen
