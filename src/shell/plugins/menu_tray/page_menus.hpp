#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/accelerator.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/image/image_plugin.hpp"
#include "shell/plugins/menu_tray/menu_tray_backend.hpp"

namespace quorvalen {

enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

std::optional<MenuKind> menu_kind_named(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// Bounds of what a page may build.
inline constexpr std::size_t kMaxMenuTextBytes = 1024;
inline constexpr std::size_t kMaxMenuIdBytes = 256;
inline constexpr std::size_t kMaxMenuItems = 512;
inline constexpr std::size_t kMaxMenuDepth = 16;
inline constexpr std::size_t kMaxPageMenuNodes = 4096;
inline constexpr std::size_t kMaxPageTrays = 16;

class PageMenus;

// Where a page hears of its menus and trays: the window of the page that made them and the event
// it listens to (none: nothing is sent).
struct PageHandler {
    std::string window_label;
    std::string event;
};

// A menu or menu item a page made. Fields are guarded by the owning PageMenus' mutex.
struct MenuNode final : Resource {
    MenuKind kind = MenuKind::MenuItem;
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::shared_ptr<const RgbaImage> icon;
    // A Menu's or Submenu's items, in order; an item may stand in several menus.
    std::vector<std::shared_ptr<MenuNode>> items;
    PageHandler handler;
    // A Predefined item's action; none for a separator or Quit (`quits`).
    std::optional<PredefinedAction> action;
    bool quits = false;
    AboutInfo about;
    // The items made inline by the commands that made or filled this menu: they close with it.
    std::vector<std::uint32_t> made_inline;
    std::weak_ptr<PageMenus> owner;

    void on_close() override;
};

// A predefined item by the name pages give it: its action, default text and accelerator.
struct PredefinedItem {
    std::string_view name;
    std::optional<PredefinedAction> action;
    std::string_view text;
    std::string_view accelerator;
    bool quits = false;
};
// Null for a name this platform has no such item for.
const PredefinedItem* predefined_item(std::string_view name);

// A tray icon a page made; closing the resource removes it from the desktop.
struct PageTray final : Resource {
    std::uint32_t rid = 0;
    std::string id;
    TrayView view;
    std::shared_ptr<MenuNode> menu;
    PageHandler handler;
    std::weak_ptr<PageMenus> owner;

    void on_close() override;
};

// The trays and menus pages made, shared by the tray and menu commands. A page reaches only what
// its own window made; everything a page made ends with it.
class PageMenus : public std::enable_shared_from_this<PageMenus> {
public:
    explicit PageMenus(std::shared_ptr<MenuTrayBackend> backend) : backend_(std::move(backend)) {}

    // Connects item clicks and page ends to the application, once.
    void attach(Shell& app);

    std::mutex& mutex() { return mutex_; }
    MenuTrayBackend& backend() { return *backend_; }

    // Adds the node or tray to the resource table for the caller's window. Lock not held.
    Result<std::uint32_t> add_node(Shell& app, std::shared_ptr<MenuNode> node);
    Result<std::uint32_t> add_tray(Shell& app, std::shared_ptr<PageTray> tray);

    // The caller window's node `rid`, which must be of `kind`. Lock not held.
    Result<std::shared_ptr<MenuNode>> node(Shell& app, std::string_view window, std::uint32_t rid,
                                           MenuKind kind) const;
    Result<std::shared_ptr<PageTray>> tray(Shell& app, std::string_view window, std::uint32_t rid) const;
    // The rid of the caller window's tray of that id.
    std::optional<std::uint32_t> tray_rid(std::string_view window, std::string_view id) const;
    // Lock held.
    bool tray_id_taken(std::string_view id) const { return tray_ids_.contains(id); }

    // Puts `items` into `menu` at `position` (the end when none). Refuses a menu as an item, an
    // item that holds `menu`, and more items or depth than the bounds. Lock held.
    Status insert_items(MenuNode& menu, const std::vector<std::shared_ptr<MenuNode>>& items,
                        std::optional<std::size_t> position);

    // The view of a menu's items. Lock held.
    MenuView menu_view(const MenuNode& menu) const;
    // Shows the trays and window menus whose view changed; the first failure, if any. Lock not held.
    Status refresh();
    // The menu shown as the window's menu bar, none to remove it. Lock not held.
    Status set_window_menu(std::string_view window, std::shared_ptr<MenuNode> menu);

    // Whether an item or tray of any page sends its events under that name. Lock not held.
    bool sends_event(std::string_view event) const;
    // A chosen item: a check item turns over, then the page hears the item's id.
    void item_chosen(std::uint32_t key);
    // Closes everything the window's page made.
    void page_ended(std::string_view window);
    void forget_tray(PageTray& tray);
    // A closed menu or item: it no longer counts, and the items made inline in it close too.
    void forget_node(MenuNode& menu);
    // Notes items made inline in `menu`, forgetting those closed since. Lock held.
    void add_made_inline(MenuNode& menu, const std::vector<std::uint32_t>& rids);

private:
    // What a window's page made: every id, for the end of the page, and how many of each kind are
    // still open, so that the bounds cost the same whatever the page holds.
    struct Owned {
        std::vector<std::uint32_t> rids;
        std::size_t nodes = 0;
        std::size_t trays = 0;
    };

    // Lock held.
    Status check_room(std::string_view window, bool is_tray) const;
    // Notes a new resource of the window's page. Lock held.
    void own(Shell& app, const std::string& window, std::uint32_t rid, bool is_tray);
    // Counts a closed resource out of its window's page. Lock held.
    void disown(std::string_view window, bool is_tray);

    mutable std::mutex mutex_;
    std::shared_ptr<MenuTrayBackend> backend_;
    Shell* app_ = nullptr;
    std::map<std::uint32_t, std::weak_ptr<MenuNode>> nodes_;
    std::map<std::uint32_t, std::weak_ptr<PageTray>> trays_;
    std::map<std::string, std::uint32_t, std::less<>> tray_ids_;
    std::map<std::string, Owned, std::less<>> owned_;
    std::map<std::uint32_t, TrayView> shown_;
    std::map<std::string, std::shared_ptr<MenuNode>, std::less<>> window_menus_;
    std::map<std::string, MenuView, std::less<>> shown_window_menus_;
};

}  // namespace quorvalen
