#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/accelerator.hpp"
#include "shell/plugins/image/image_plugin.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace quorvalen {

// One entry of a menu as the desktop shows it; `key` names the item when it is chosen.
struct MenuEntryView {
    enum class Kind { Item, Check, Separator, Submenu };
    Kind kind = Kind::Item;
    std::uint32_t key = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    // Compared by identity: an icon is replaced, never changed in place.
    std::shared_ptr<const RgbaImage> icon;
    std::vector<MenuEntryView> items;

    bool operator==(const MenuEntryView&) const = default;
};

using MenuView = std::vector<MenuEntryView>;

// A tray icon a page made, as the desktop shows it.
struct TrayView {
    std::uint32_t key = 0;
    std::shared_ptr<const RgbaImage> icon;
    std::string tooltip;
    // Text shown beside the icon, where the tray host shows any.
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<MenuView> menu;

    bool operator==(const TrayView&) const = default;
};

// What a predefined item does when chosen, in the window of the page that made it.
enum class PredefinedAction { Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, Hide, CloseWindow, About };

// What the About item's dialog shows.
struct AboutInfo {
    std::string name;
    std::string version;
    std::string comments;
    std::string copyright;
    std::string website;

    bool operator==(const AboutInfo&) const = default;
};

// The desktop side of page-made trays and menus. Called on the UI thread.
class MenuTrayBackend {
public:
    virtual ~MenuTrayBackend() = default;
    // Shows the tray icon `view.key`, making it the first time; the error is the desktop's text.
    virtual Status show_tray(const TrayView& view) = 0;
    virtual void remove_tray(std::uint32_t key) = 0;
    // Opens the menu in the window, at `at` (physical pixels in the window) or at the pointer.
    virtual Status popup(std::string_view window_label, const MenuView& menu, std::optional<ScreenPoint> at) = 0;
    // Shows the menu as the window's menu bar; none removes it.
    virtual Status set_window_menu(std::string_view window_label, const std::optional<MenuView>& menu) = 0;
    virtual Status perform(std::string_view window_label, PredefinedAction action, const AboutInfo& about) = 0;
    // Where the chosen items go; runs on the UI thread with the item's key.
    virtual void set_item_handler(std::function<void(std::uint32_t key)> handler) = 0;
};

}  // namespace quorvalen
