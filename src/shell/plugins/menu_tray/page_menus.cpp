/*
 * Keeps the menus, menu items and tray icons that pages make, and brings the desktop in line with
 * them. Edits change only the nodes and trays; refresh() then builds plain views, compares them
 * with those last shown and sends the backend the ones that differ. A chosen item comes back by
 * its key, which is its resource id. The maps of nodes and trays hold weak references, and
 * on_close takes a closed resource out of them. The mutex guards this shared state and is released
 * before the backend is called, and attach() has to run before choices and page ends can arrive.
 */
#include "shell/plugins/menu_tray/page_menus.hpp"

#include <algorithm>

#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/menu_tray/menu_tray_texts.hpp"

namespace quorvalen {
namespace {

constexpr std::pair<MenuKind, std::string_view> kKindNames[] = {
    {MenuKind::Menu, "Menu"},   {MenuKind::Submenu, "Submenu"}, {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Check, "Check"}, {MenuKind::Icon, "Icon"},       {MenuKind::Predefined, "Predefined"},
};

// Entries one view may hold, however often a submenu is repeated in it.
constexpr std::size_t kMaxViewEntries = 4096;

// Compares addresses, so two items with equal contents stay distinct. insert_items asks whether
// the target menu lies below the item being added, as that would close a loop; the depth bound
// ends the recursion in any case.
bool holds(const MenuNode& node, const MenuNode& wanted, std::size_t depth = 0) {
    if (&node == &wanted) return true;
    if (depth > kMaxMenuDepth) return false;
    return std::any_of(node.items.begin(), node.items.end(),
                       [&](const auto& item) { return holds(*item, wanted, depth + 1); });
}

// Levels of submenus below and including `node`.
std::size_t height(const MenuNode& node, std::size_t depth = 0) {
    std::size_t highest = 0;
    // A search cut off here returns a number already above the limit, so the caller's comparison
    // still refuses the menu.
    if (depth > kMaxMenuDepth) return depth;
    for (const auto& item : node.items) highest = std::max(highest, height(*item, depth + 1));
    // Only submenus add a level: a plain item has height 0, a submenu of plain items 1, and a
    // submenu holding that one 2.
    return node.kind == MenuKind::Submenu ? highest + 1 : highest;
}

// The entries a view of `node` would hold, counted up to `budget`.
std::size_t expanded_size(const MenuNode& node, std::size_t budget) {
    std::size_t count = 0;
    for (const auto& item : node.items) {
        if (count >= budget) break;
        ++count;
        // The recursion gets only what is left of the budget, so the result never exceeds it and
        // the work stays bounded even when shared submenus multiply. A plain item beside a submenu
        // of two items counts 1 + 1 + 2 = 4.
        count += expanded_size(*item, budget - count);
    }
    return count;
}

void add_entries(const MenuNode& menu, MenuView& out, std::size_t depth, std::size_t& budget) {
    for (const auto& item : menu.items) {
        // The budget is shared by all levels of one view. A submenu can grow after it was put into
        // a menu, so the bound is applied again here, and a view that reaches it is cut short
        // instead of failing.
        if (budget == 0) return;
        --budget;
        MenuEntryView entry;
        entry.key = item->rid;
        entry.text = item->text;
        entry.enabled = item->enabled;
        switch (item->kind) {
            case MenuKind::Predefined:
                // Quit has no action either, so both fields must be tested to tell a separator
                // from it.
                if (!item->action && !item->quits) entry.kind = MenuEntryView::Kind::Separator;
                entry.accelerator = item->accelerator;
                break;
            case MenuKind::Check:
                entry.kind = MenuEntryView::Kind::Check;
                entry.checked = item->checked;
                entry.accelerator = item->accelerator;
                break;
            case MenuKind::Icon:
            case MenuKind::MenuItem:
                entry.accelerator = item->accelerator;
                entry.icon = item->icon;
                break;
            case MenuKind::Submenu:
            case MenuKind::Menu:
                entry.kind = MenuEntryView::Kind::Submenu;
                entry.icon = item->icon;
                // The menu's own entries are at depth 0. With a limit of 3, entries are filled in
                // at depths 0, 1 and 2, and a submenu found at depth 2 is shown without entries.
                if (depth + 1 < kMaxMenuDepth) add_entries(*item, entry.items, depth + 1, budget);
                break;
        }
        out.push_back(std::move(entry));
    }
}

constexpr PredefinedItem kPredefinedItems[] = {
    {"Separator", std::nullopt, "", ""},
    {"Copy", PredefinedAction::Copy, "Copy", "Ctrl+C"},
    {"Cut", PredefinedAction::Cut, "Cut", "Ctrl+X"},
    {"Paste", PredefinedAction::Paste, "Paste", "Ctrl+V"},
    {"SelectAll", PredefinedAction::SelectAll, "Select All", "Ctrl+A"},
    {"Undo", PredefinedAction::Undo, "Undo", "Ctrl+Z"},
    {"Redo", PredefinedAction::Redo, "Redo", "Ctrl+Shift+Z"},
    {"Minimize", PredefinedAction::Minimize, "Minimize", ""},
    {"Maximize", PredefinedAction::Maximize, "Maximize", ""},
    {"Fullscreen", PredefinedAction::Fullscreen, "Toggle Full Screen", "F11"},
    {"Hide", PredefinedAction::Hide, "Hide", ""},
    {"CloseWindow", PredefinedAction::CloseWindow, "Close Window", "Ctrl+W"},
    {"About", PredefinedAction::About, "About", ""},
    {"Quit", std::nullopt, "Quit", "Ctrl+Q", true},
};

}  // namespace

// The result points into a constant table and stays valid for the whole run. Names must match
// exactly, so "selectall" finds nothing and gives null.
const PredefinedItem* predefined_item(std::string_view name) {
    for (const auto& item : kPredefinedItems) {
        if (item.name == name) return &item;
    }
    return nullptr;
}

std::optional<MenuKind> menu_kind_named(std::string_view name) {
    for (const auto& [kind, text] : kKindNames) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [known, text] : kKindNames) {
        if (known == kind) return text;
    }
    return {};
}

void MenuNode::on_close() {
    // A node can outlive the registry, and one that was never added has no owner; in both cases
    // there is nothing to forget.
    if (auto menus = owner.lock()) menus->forget_node(*this);
}

void PageTray::on_close() {
    if (auto menus = owner.lock()) menus->forget_tray(*this);
}

void PageMenus::attach(Shell& app) {
    {
        std::lock_guard lock(mutex_);
        // Only the first call registers the callbacks; a second one would add the page watcher and
        // the event source again.
        if (app_ != nullptr) return;
        app_ = &app;
    }
    // The callbacks hold weak references, so they do not keep this object alive and do nothing
    // once it is gone. A shared_ptr must already own the object here, which rules out calling
    // attach() from the constructor.
    std::weak_ptr<PageMenus> weak = weak_from_this();
    backend_->set_item_handler([weak](std::uint32_t key) {
        if (auto menus = weak.lock()) menus->item_chosen(key);
    });
    app.page_ends().watch([weak](std::string_view window) {
        if (auto menus = weak.lock()) menus->page_ended(window);
    });
    app.own_events().add_source([weak](std::string_view event) {
        const auto menus = weak.lock();
        return menus && menus->sends_event(event);
    });
}

// Answers for the handlers in use at this moment: once the last node or tray naming an event is
// closed, the answer turns false.
bool PageMenus::sends_event(std::string_view event) const {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, held] : nodes_) {
        if (const auto node = held.lock(); node && node->handler.event == event) return true;
    }
    for (const auto& [rid, held] : trays_) {
        if (const auto tray = held.lock(); tray && tray->handler.event == event) return true;
    }
    return false;
}

Status PageMenus::check_room(std::string_view window, bool is_tray) const {
    // Call with the mutex held, before the addition is counted; that is why reaching the bound
    // already refuses. A window without a record has made nothing yet and has room.
    const auto found = owned_.find(window);
    if (found == owned_.end()) return {};
    if (is_tray && found->second.trays >= kMaxPageTrays) {
        return fail("A page may show at most " + std::to_string(kMaxPageTrays) + " tray icons.");
    }
    if (!is_tray && found->second.nodes >= kMaxPageMenuNodes) {
        return fail("A page may hold at most " + std::to_string(kMaxPageMenuNodes) + " menus and menu items.");
    }
    return {};
}

void PageMenus::own(Shell& app, const std::string& window, std::uint32_t rid, bool is_tray) {
    auto& owned = owned_[window];
    // Ids the page closed itself are dropped once they outnumber the open ones, so the list stays
    // within twice the bounds at a cost spread over the additions.
    if (owned.rids.size() >= 2 * (owned.nodes + owned.trays) + 64) {
        const auto table = resource_table(app);
        std::erase_if(owned.rids, [&](std::uint32_t held) { return !table->get<Resource>(held); });
    }
    owned.rids.push_back(rid);
    ++(is_tray ? owned.trays : owned.nodes);
}

void PageMenus::disown(std::string_view window, bool is_tray) {
    const auto found = owned_.find(window);
    // page_ended removes the record before it closes the resources, so there may be no count left
    // to lower.
    if (found == owned_.end()) return;
    auto& count = is_tray ? found->second.trays : found->second.nodes;
    if (count > 0) --count;
}

Result<std::uint32_t> PageMenus::add_node(Shell& app, std::shared_ptr<MenuNode> node) {
    // One lock spans the check, the addition and the count, so two calls cannot both take the last
    // free place.
    std::lock_guard lock(mutex_);
    const auto& window = node->handler.window_label;
    if (auto room = check_room(window, false); !room) return fail(room.error());
    const auto rid = resource_table(app)->add(node, window);
    node->rid = rid;
    node->owner = weak_from_this();
    nodes_[rid] = node;
    own(app, window, rid, false);
    return rid;
}

Result<std::uint32_t> PageMenus::add_tray(Shell& app, std::shared_ptr<PageTray> tray) {
    std::lock_guard lock(mutex_);
    const auto& window = tray->handler.window_label;
    if (auto room = check_room(window, true); !room) return fail(room.error());
    // Tray ids are unique across all windows, not per page. The test comes before the resource is
    // added, so a refused tray leaves nothing in the table.
    if (!tray->id.empty() && tray_ids_.contains(tray->id)) return fail(tray_id_taken_text(tray->id));
    const auto rid = resource_table(app)->add(tray, window);
    tray->rid = rid;
    if (tray->id.empty()) {
        // A page may have picked the generated form itself: if "tray-7" is taken, the tray with
        // resource id 7 becomes "tray-7+".
        tray->id = "tray-" + std::to_string(rid);
        while (tray_ids_.contains(tray->id)) tray->id += "+";
    }
    tray->view.key = rid;
    tray->owner = weak_from_this();
    trays_[rid] = tray;
    tray_ids_[tray->id] = rid;
    own(app, window, rid, true);
    return rid;
}

Result<std::shared_ptr<MenuNode>> PageMenus::node(Shell& app, std::string_view window, std::uint32_t rid,
                                                  MenuKind kind) const {
    auto node = resource_table(app)->get<MenuNode>(rid);
    std::lock_guard lock(mutex_);
    // A resource of another window gets the same error as an id that does not exist, so the page
    // cannot tell the two apart.
    if (!node || node->handler.window_label != window) return fail(invalid_resource_text(rid));
    if (node->kind != kind) {
        return fail("resource id " + std::to_string(rid) + " is a " + std::string(menu_kind_name(node->kind)) +
                    ", not a " + std::string(menu_kind_name(kind)));
    }
    return node;
}

Result<std::shared_ptr<PageTray>> PageMenus::tray(Shell& app, std::string_view window, std::uint32_t rid) const {
    auto tray = resource_table(app)->get<PageTray>(rid);
    if (!tray || tray->handler.window_label != window) return fail(invalid_resource_text(rid));
    return tray;
}

std::optional<std::uint32_t> PageMenus::tray_rid(std::string_view window, std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = tray_ids_.find(id);
    if (found == tray_ids_.end()) return std::nullopt;
    const auto tray = trays_.find(found->second);
    if (tray == trays_.end()) return std::nullopt;
    const auto held = tray->second.lock();
    // Another window's tray counts as not found here, though its id stays taken for add_tray.
    if (!held || held->handler.window_label != window) return std::nullopt;
    return found->second;
}

Status PageMenus::insert_items(MenuNode& menu, const std::vector<std::shared_ptr<MenuNode>>& items,
                               std::optional<std::size_t> position) {
    // Without a position the items go to the end. In a menu of three items, positions 0 to 3 are
    // accepted, and 3 appends as well.
    const std::size_t at = position.value_or(menu.items.size());
    if (at > menu.items.size()) {
        return fail("The position " + std::to_string(at) + " is past the end of the menu, which has " +
                    std::to_string(menu.items.size()) + " items.");
    }
    if (menu.items.size() + items.size() > kMaxMenuItems) {
        return fail("A menu may hold at most " + std::to_string(kMaxMenuItems) + " items.");
    }
    // All checks come before the insertion, so one bad item leaves the menu as it was.
    std::size_t added = 0;
    for (const auto& item : items) {
        if (item->kind == MenuKind::Menu) return fail(std::string(kMenuAsItemText));
        if (holds(*item, menu)) return fail(std::string(kMenuHoldsItselfText));
        // The added one stands for the level of the menu that receives the item.
        if (height(*item) + 1 > kMaxMenuDepth) {
            return fail("Menus may nest at most " + std::to_string(kMaxMenuDepth) + " levels deep.");
        }
        // A submenu with three plain items adds 4. A count capped at the bound still ends up one
        // above it here, so an oversized item is refused.
        added += 1 + expanded_size(*item, kMaxViewEntries);
    }
    if (expanded_size(menu, kMaxViewEntries) + added > kMaxViewEntries) {
        return fail("A menu may show at most " + std::to_string(kMaxViewEntries) + " entries, submenus included.");
    }
    // The nodes are shared, not copied: a later change to an item reaches the menus holding it at
    // the next refresh().
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    return {};
}

MenuView PageMenus::menu_view(const MenuNode& menu) const {
    MenuView view;
    std::size_t budget = kMaxViewEntries;
    add_entries(menu, view, 0, budget);
    return view;
}

Status PageMenus::set_window_menu(std::string_view window, std::shared_ptr<MenuNode> menu) {
    {
        std::lock_guard lock(mutex_);
        if (menu) {
            // Setting a menu only records it, and the next refresh() shows it. Removal has to
            // reach the backend from here, because refresh() walks only the menus still recorded.
            window_menus_[std::string(window)] = std::move(menu);
            return {};
        }
        window_menus_.erase(std::string(window));
        if (const auto shown = shown_window_menus_.find(window); shown != shown_window_menus_.end()) {
            shown_window_menus_.erase(shown);
        } else {
            // The menu was never shown, so the desktop has nothing to remove.
            return {};
        }
    }
    return backend_->set_window_menu(window, std::nullopt);
}

// Works in two phases: views are built and compared under the lock, then sent without it.
// Unchanged views cost no backend call.
Status PageMenus::refresh() {
    std::vector<TrayView> changed;
    std::vector<std::pair<std::string, MenuView>> changed_menus;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [window, menu] : window_menus_) {
            auto view = menu_view(*menu);
            const auto shown = shown_window_menus_.find(window);
            if (shown == shown_window_menus_.end() || shown->second != view) changed_menus.emplace_back(window, std::move(view));
        }
        for (const auto& [rid, weak] : trays_) {
            const auto tray = weak.lock();
            if (!tray) continue;
            TrayView view = tray->view;
            if (tray->menu) view.menu = menu_view(*tray->menu);
            const auto shown = shown_.find(rid);
            if (shown == shown_.end() || shown->second != view) changed.push_back(std::move(view));
        }
    }
    Status first;
    for (auto& [window, view] : changed_menus) {
        auto done = backend_->set_window_menu(window, view);
        // The menu may have been removed while the lock was open, so its view is recorded only if
        // the window still has one.
        std::lock_guard lock(mutex_);
        if (!done) {
            // A failed view is not recorded as shown, so the next refresh() tries it again. The
            // remaining views are still sent, and the caller gets the first error.
            if (first) first = std::move(done);
        } else if (window_menus_.contains(window)) {
            shown_window_menus_[window] = std::move(view);
        }
    }
    for (auto& view : changed) {
        auto done = backend_->show_tray(view);
        std::lock_guard lock(mutex_);
        if (!done) {
            if (first) first = std::move(done);
        } else if (trays_.contains(view.key)) {
            shown_[view.key] = std::move(view);
        }
    }
    return first;
}

void PageMenus::item_chosen(std::uint32_t key) {
    // What the later steps need is copied under the lock, so the shell and the backend are called
    // without it and the node may be closed meanwhile.
    PageHandler handler;
    std::string id;
    bool turned = false;
    std::optional<PredefinedAction> action;
    bool quits = false;
    AboutInfo about;
    {
        std::lock_guard lock(mutex_);
        const auto found = nodes_.find(key);
        const auto node = found == nodes_.end() ? nullptr : found->second.lock();
        // The item may have been closed or disabled since the desktop last drew the menu.
        if (!node || !node->enabled) return;
        action = node->action;
        quits = node->quits;
        about = node->about;
        if (node->kind == MenuKind::Check) {
            // The new state is stored before the page hears of the choice, so a page that reads it
            // from the event finds it already flipped.
            node->checked = !node->checked;
            turned = true;
        }
        handler = node->handler;
        id = node->id;
    }
    Shell* app = app_;
    if (app == nullptr) return;
    // A predefined item does its own work and tells the page nothing.
    if (quits) return app->exit(0);
    if (action) {
        (void)backend_->perform(handler.window_label, *action, about);
        return;
    }
    // The page receives the item's own id, not the numeric key the backend uses.
    if (!handler.event.empty()) app->emit_to(handler.window_label, handler.event, Json(id));
    // Not while the desktop is still inside the item's own activation.
    if (turned) {
        app->run_on_main_thread([weak = weak_from_this()] {
            if (auto menus = weak.lock()) (void)menus->refresh();
        });
    }
}

void PageMenus::page_ended(std::string_view window) {
    std::vector<std::uint32_t> rids;
    Shell* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto found = owned_.find(window);
        if (found == owned_.end()) return;
        // Taking the ids and dropping the record first means that closing them lowers no counts,
        // and resources made later in this window start from zero.
        rids = std::move(found->second.rids);
        owned_.erase(found);
        app = app_;
    }
    if (app == nullptr) return;
    // The window may be gone already; then there is no menu bar left to remove.
    (void)set_window_menu(window, nullptr);
    const auto table = resource_table(*app);
    // Closing leads to on_close, which takes the mutex, so the lock must be free here. Some ids
    // may be closed already, by the page or along with a menu earlier in the list, so the result
    // is ignored.
    for (const auto rid : rids) (void)table->close(rid);
}

void PageMenus::add_made_inline(MenuNode& menu, const std::vector<std::uint32_t>& rids) {
    if (rids.empty() || app_ == nullptr) return;
    const auto table = resource_table(*app_);
    // These resources are closed together with the menu. Ids closed earlier are dropped first, so
    // the list does not grow with each edit.
    std::erase_if(menu.made_inline, [&](std::uint32_t rid) { return !table->get<Resource>(rid); });
    menu.made_inline.insert(menu.made_inline.end(), rids.begin(), rids.end());
}

void PageMenus::forget_node(MenuNode& menu) {
    std::vector<std::uint32_t> rids;
    Shell* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        nodes_.erase(menu.rid);
        disown(menu.handler.window_label, false);
        // The ids are moved out so that they can be closed after the lock is released.
        rids = std::move(menu.made_inline);
        menu.made_inline.clear();
        app = app_;
    }
    if (app == nullptr) return;
    // Outside the lock: each closed submenu closes what was made inline in it in turn.
    const auto table = resource_table(*app);
    for (const auto rid : rids) (void)table->close(rid);
}

void PageMenus::forget_tray(PageTray& tray) {
    {
        std::lock_guard lock(mutex_);
        trays_.erase(tray.rid);
        shown_.erase(tray.rid);
        disown(tray.handler.window_label, true);
        // The id is freed only if it still leads to this tray, so another tray's entry is never
        // removed.
        if (const auto found = tray_ids_.find(tray.id); found != tray_ids_.end() && found->second == tray.rid) {
            tray_ids_.erase(found);
        }
    }
    // Runs for a tray that was never shown too, so the backend can be given a key it has not seen.
    backend_->remove_tray(tray.rid);
}

}  // namespace quorvalen
