/*
 * Answers the menu commands of a page by building and changing MenuNode trees that PageMenus
 * keeps. handle_menu sends a command to new_node, default_menu or on_node; whichever of them needs
 * new nodes makes them through a NodeBuilder, which closes them again unless commit is reached.
 * Existing nodes are looked up by rid and kind for the caller's window, and their contents are
 * read and changed under the mutex of PageMenus. After a command that changes a node,
 * menus.refresh runs before the page gets its answer.
 */
#include <algorithm>

#include "shell/plugins/menu_tray/menu_tray_args.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/menu_tray/menu_tray_texts.hpp"
#include "shell/plugins/plugin_texts.hpp"

namespace quorvalen {
namespace {

constexpr std::size_t kMaxAcceleratorBytes = 256;

bool is_menu(MenuKind kind) { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
// Predefined is left out although such an item can have an accelerator: make sets it in a branch
// of its own, and set_accelerator refuses that kind.
bool has_accelerator(MenuKind kind) {
    return kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon;
}
bool has_icon(MenuKind kind) { return kind == MenuKind::Icon || kind == MenuKind::Submenu; }

std::string not_for_kind_text(std::string_view command, MenuKind kind) {
    return std::string(command) + " is not available for a " + std::string(menu_kind_name(kind)) + ".";
}

// The answer is [rid, id, kind name]. It reads the node's id, so callers hold the menus' mutex.
Json item_json(const MenuNode& node) {
    return Json::array({node.rid, node.id, std::string(menu_kind_name(node.kind))});
}

// The kind of an item a page describes inline, from the options it gives.
MenuKind inline_kind(const OptionsReader& options) {
    // The order of the tests decides when several keys are given: {items, icon} is a submenu with
    // an icon, while {checked, icon} is a check item, whose icon make then ignores.
    if (options.has("item")) return MenuKind::Predefined;
    if (options.has("items")) return MenuKind::Submenu;
    if (options.has("checked")) return MenuKind::Check;
    if (options.has("icon")) return MenuKind::Icon;
    return MenuKind::MenuItem;
}

// The predefined item's name: "Separator" or {"Separator": ...}.
Result<std::string> predefined_name(const OptionsReader& options) {
    const Json* item = options.member("item");
    if (item == nullptr) return fail(options.invalid("missing field `item`"));
    if (const std::string* name = json_string(*item)) return *name;
    // The object form is accepted with exactly one key, and that key is the name; {"Separator":
    // null} gives "Separator". The value under it matters just for About, which about_info reads.
    if (item->is_object() && item->size() == 1) return item->begin().key();
    return fail(options.invalid("`item`: " + type_mismatch_text(*item, "a predefined item name")));
}

// {"About": {name, version, comments, copyright, website}}: what the dialog shows, the program's own
// name and version where the page gives none.
Result<AboutInfo> about_info(Shell& app, const OptionsReader& options) {
    AboutInfo about{app.identity().product_name, app.identity().version, {}, {}, {}};
    const Json* item = options.member("item");
    // The plain string form and {"About": null} both keep the defaults. Calling begin() needs a
    // non-empty object, which holds because make runs predefined_name first and that refuses an
    // object without exactly one key.
    if (item == nullptr || !item->is_object() || item->begin()->is_null()) return about;
    const Json& metadata = item->begin().value();
    if (!metadata.is_object()) return fail(options.invalid("`item`: " + type_mismatch_text(metadata, "an object")));
    // The pointers lead into `about`, so the loop below writes its texts straight into the result.
    const std::pair<const char*, std::string*> fields[] = {{"name", &about.name},
                                                           {"version", &about.version},
                                                           {"comments", &about.comments},
                                                           {"copyright", &about.copyright},
                                                           {"website", &about.website}};
    for (const auto& [key, field] : fields) {
        const auto found = metadata.find(key);
        // An absent or null field keeps what `about` started with: the program's own name or
        // version, and empty text for the other three.
        if (found == metadata.end() || found->is_null()) continue;
        const std::string* text = json_string(*found);
        if (text == nullptr) return fail(options.invalid("`" + std::string(key) + "`: " + type_mismatch_text(*found, "a string")));
        if (auto size = check_text_size(key, *text, kMaxMenuTextBytes); !size) return fail(size.error());
        *field = *text;
    }
    return about;
}

Result<Accelerator> accelerator_of(std::string_view text) {
    // The length is checked before parsing because set_accelerator passes on a text that no
    // earlier step has bounded.
    if (auto size = check_text_size("accelerator", text, kMaxAcceleratorBytes); !size) return fail(size.error());
    return parse_accelerator(text);
}

// Makes the nodes of one command; what it made is closed again unless the command succeeds.
class NodeBuilder {
public:
    // The builder keeps references to the shell, the menus and the arguments, so it must not
    // outlive the command. The handler is its own copy, and make copies it into each node.
    NodeBuilder(Shell& app, PageMenus& menus, const CommandArgs& args, PageHandler handler)
        : app_(app), menus_(menus), args_(args), handler_(std::move(handler)) {}
    ~NodeBuilder() {
        // Without commit, the rids made so far are closed: if the third of three inline items is
        // invalid, the first two do not stay behind as resources the page was never told of.
        if (done_) return;
        const auto table = resource_table(app_);
        for (const auto rid : created_) (void)table->close(rid);
    }
    NodeBuilder(const NodeBuilder&) = delete;
    NodeBuilder& operator=(const NodeBuilder&) = delete;

    void commit() { done_ = true; }

    // Makes one node and, through items, the nodes below it. A failure at any point returns at
    // once and leaves the cleanup to the destructor, so callers must let the builder go out of
    // scope without commit.
    Result<std::shared_ptr<MenuNode>> make(MenuKind kind, const Json* options_object, std::size_t depth) {
        // The root of a new tree has depth 0 and its items depth 1, so a node at depth
        // kMaxMenuDepth still passes. The check also ends the recursion between make and items.
        if (depth > kMaxMenuDepth) {
            return fail("Menus may nest at most " + std::to_string(kMaxMenuDepth) + " levels deep.");
        }
        const OptionsReader options(args_, options_object);
        auto node = std::make_shared<MenuNode>();
        node->kind = kind;
        node->handler = handler_;
        auto id = options.text("id", kMaxMenuIdBytes);
        if (!id) return fail(id.error());
        auto text = options.text("text", kMaxMenuTextBytes);
        if (!text) return fail(text.error());
        // A menu without text gets an empty one, and a predefined item falls back to its own label
        // further down.
        if (!*text && kind != MenuKind::Menu && kind != MenuKind::Predefined) {
            return fail(options.invalid("missing field `text`"));
        }
        node->text = text->value_or("");
        auto enabled = options.boolean("enabled");
        if (!enabled) return fail(enabled.error());
        node->enabled = enabled->value_or(true);
        if (kind == MenuKind::Check) {
            auto checked = options.boolean("checked");
            if (!checked) return fail(checked.error());
            node->checked = checked->value_or(false);
        }
        // For the other kinds, Predefined aside, an accelerator among the options is ignored
        // rather than refused.
        if (has_accelerator(kind)) {
            auto accelerator = options.text("accelerator", kMaxAcceleratorBytes);
            if (!accelerator) return fail(accelerator.error());
            if (*accelerator) {
                auto parsed = accelerator_of(**accelerator);
                if (!parsed) return fail(parsed.error());
                node->accelerator = std::move(*parsed);
            }
        }
        if (const Json* icon = options.member("icon"); icon != nullptr && has_icon(kind)) {
            auto image = icon_value(app_, handler_.window_label, *icon, options.invalid("`icon`: "));
            if (!image) return fail(image.error());
            node->icon = std::move(*image);
        }
        if (kind == MenuKind::Predefined) {
            auto name = predefined_name(options);
            if (!name) return fail(name.error());
            const PredefinedItem* item = predefined_item(*name);
            if (item == nullptr) return fail(predefined_unavailable_text(*name));
            node->action = item->action;
            node->quits = item->quits;
            // The predefined label stands in when the page gave no text; for About it is replaced
            // again below, once the name is known.
            if (!*text) node->text = std::string(item->text);
            auto accelerator = options.text("accelerator", kMaxAcceleratorBytes);
            if (!accelerator) return fail(accelerator.error());
            // An accelerator from the page takes the place of the item's default even when it is
            // empty, and an empty one leaves the node without any.
            const std::string_view shown = *accelerator ? std::string_view(**accelerator) : item->accelerator;
            if (!shown.empty()) {
                auto parsed = accelerator_of(shown);
                if (!parsed) return fail(parsed.error());
                node->accelerator = std::move(*parsed);
            }
            if (item->action == PredefinedAction::About) {
                auto about = about_info(app_, options);
                if (!about) return fail(about.error());
                node->about = std::move(*about);
                // The label follows the name just read, so metadata with the name "Demo" gives
                // "About Demo". A text from the page stays as it is.
                if (!*text) node->text = "About " + node->about.name;
            }
        }
        std::vector<std::shared_ptr<MenuNode>> items;
        // Holds the rids of this node's direct inline children. Deeper ones are recorded by the
        // make call of their own parent, which has its own list.
        std::vector<std::uint32_t> made_inline;
        if (const Json* list = options.member("items"); list != nullptr && is_menu(kind)) {
            // Children are made before their parent is registered, so an invalid child fails the
            // command before this node has a rid.
            auto made = this->items(*list, depth + 1, made_inline);
            if (!made) return fail(made.error());
            items = std::move(*made);
        }
        auto rid = menus_.add_node(app_, node);
        if (!rid) return fail(rid.error());
        // Recorded before insert_items can fail, so that the destructor closes this node too.
        created_.push_back(*rid);
        // The lock is taken after the recursion into items has returned. Each nested make takes
        // and releases it for itself, and holding it across that call would lock it twice on one
        // thread.
        std::lock_guard lock(menus_.mutex());
        // The default id has to wait for add_node, as it is the rid in decimal: rid 7 without an
        // id becomes "7".
        node->id = id->value_or(std::to_string(*rid));
        if (auto inserted = menus_.insert_items(*node, items, std::nullopt); !inserted) return fail(inserted.error());
        menus_.add_made_inline(*node, made_inline);
        return node;
    }

    // Items as pages give them: `[rid, kind]` of an item they made, or the options of a new one,
    // whose rid is added to `made_inline`.
    Result<std::vector<std::shared_ptr<MenuNode>>> items(const Json& list, std::size_t depth,
                                                         std::vector<std::uint32_t>& made_inline) {
        const auto invalid = [&](std::string_view cause) { return args_.invalid("items", cause); };
        if (!list.is_array()) return fail(invalid(type_mismatch_text(list, "a sequence of menu items")));
        // This bounds the entries of one list; what the menu already holds is not counted here.
        if (list.size() > kMaxMenuItems) {
            return fail("A menu may hold at most " + std::to_string(kMaxMenuItems) + " items.");
        }
        // One reference alone stands for a list of one.
        if (list.size() == 2 && list[0].is_number()) return this->items(Json::array({list}), depth, made_inline);
        std::vector<std::shared_ptr<MenuNode>> made;
        for (const Json& entry : list) {
            if (entry.is_object()) {
                auto node = make(inline_kind(OptionsReader(args_, &entry)), &entry, depth);
                if (!node) return fail(node.error());
                // Only nodes made here go into made_inline; an item given by reference was made by
                // an earlier command, and its rid is left out.
                made_inline.push_back((*node)->rid);
                made.push_back(std::move(*node));
                continue;
            }
            auto reference = menu_reference(entry);
            if (!reference) return fail(invalid(reference.error()));
            // The lookup takes the caller's window label along with the rid and the kind. If it
            // fails, inline items made earlier in the same list are closed with the builder.
            auto node = menus_.node(app_, handler_.window_label, reference->first, reference->second);
            if (!node) return fail(node.error());
            made.push_back(std::move(*node));
        }
        return made;
    }

private:
    Shell& app_;
    PageMenus& menus_;
    const CommandArgs& args_;
    PageHandler handler_;
    // Rids in the order they were registered, children ahead of their parent; the destructor
    // closes them in that order.
    std::vector<std::uint32_t> created_;
    bool done_ = false;
};

// Depth first, within the nesting bound.
const MenuNode* find_item(const MenuNode& menu, std::string_view id, std::size_t depth = 0) {
    // An item is compared before its own children, and those before its next sibling, so the first
    // match in that order wins when ids repeat. The id of `menu` itself is not compared. The
    // caller holds the menus' mutex, since the walk reads items of several nodes.
    for (const auto& item : menu.items) {
        if (item->id == id) return item.get();
        if (depth + 1 < kMaxMenuDepth) {
            if (const auto* found = find_item(*item, id, depth + 1)) return found;
        }
    }
    return nullptr;
}

Result<std::optional<ScreenPoint>> popup_position(Shell& app, const CommandArgs& args, const std::string& window) {
    auto at = args.optional_member("at");
    if (!at) return fail(at.error());
    // No `at` yields an empty optional, which is a success and leaves the place to the backend.
    if (*at == nullptr) return std::optional<ScreenPoint>();
    const Json* point = *at;
    double scale = 1.0;
    // Three forms are taken: {x, y}, {"Logical": {x, y}} and {"Physical": {x, y}}. The bare form
    // counts as logical, because the scale stays 1.
    if (point->is_object() && point->size() == 1 && (point->contains("Logical") || point->contains("Physical"))) {
        if (point->contains("Physical")) {
            const auto target = app.window(window);
            auto facts = target ? target->facts() : Result<WindowFacts>(fail(std::string(kWindowNotFoundText)));
            if (!facts) return fail(facts.error());
            // A scale that is not positive is replaced by 1, which keeps the division below from
            // dividing by zero or flipping the sign.
            scale = facts->scale_factor > 0 ? facts->scale_factor : 1.0;
        }
        point = &point->begin().value();
    }
    const auto coordinate = [&](const char* key) -> std::optional<double> {
        if (!point->is_object() || !point->contains(key) || !(*point)[key].is_number()) return std::nullopt;
        const double value = (*point)[key].get<double>();
        // Converting a double outside the range of int is undefined, so NaN, infinities and values
        // beyond a million either way count as missing and fail the command.
        if (!std::isfinite(value) || value < -1e6 || value > 1e6) return std::nullopt;
        return value / scale;
    };
    const auto x = coordinate("x");
    const auto y = coordinate("y");
    if (!x || !y) return fail(args.invalid("at", "expected a position {x, y} in the window"));
    // The fraction is cut off toward zero: a physical x of 500 at scale 1.5 is 333.33 and becomes
    // 333.
    return std::optional<ScreenPoint>(ScreenPoint{static_cast<int>(*x), static_cast<int>(*y)});
}

// Names the commands after which handle_menu refreshes. A new command that changes a node has to
// be listed here too, or its change is stored without a refresh.
bool mutates(std::string_view command) {
    return command == "append" || command == "prepend" || command == "insert" || command == "remove" ||
           command == "remove_at" || command == "set_text" || command == "set_enabled" ||
           command == "set_checked" || command == "set_accelerator" || command == "set_icon" ||
           command == "set_as_window_menu";
}

// Runs one command on a node the page already has. The locking differs by branch: commands that
// build nodes or call the backend do so with the mutex free, and the simple reads and writes at
// the end share one lock.
Result<Json> on_node(Shell& app, PageMenus& menus, std::string_view command, const CommandArgs& args,
                     const Invocation& invocation) {
    const auto& window = invocation.caller.window_label;
    auto rid = args.u32("rid");
    if (!rid) return fail(rid.error());
    auto kind_name = args.text("kind");
    if (!kind_name) return fail(kind_name.error());
    const auto kind = menu_kind_named(*kind_name);
    if (!kind) return fail(args.invalid("kind", "unknown menu kind \"" + *kind_name + "\""));
    auto found = menus.node(app, window, *rid, *kind);
    if (!found) return fail(found.error());
    // The reference stays valid for the whole function because `found` holds a shared_ptr to the
    // node, even if its resource is closed meanwhile.
    MenuNode& node = **found;
    const bool menu_command = command == "append" || command == "prepend" || command == "insert" ||
                              command == "remove" || command == "remove_at" || command == "items" ||
                              command == "get" || command == "popup";
    if (menu_command && !is_menu(*kind)) return fail(not_for_kind_text(command, *kind));

    if (command == "append" || command == "prepend" || command == "insert") {
        // Left empty for append, 0 for prepend, and the page's number for insert.
        std::optional<std::size_t> position;
        if (command == "prepend") position = 0;
        if (command == "insert") {
            auto at = args.u64("position");
            if (!at) return fail(at.error());
            // Clamped before the cast, because a 32-bit size_t would turn 4294967296 into 0 and
            // put the items at the front; clamped, it stays beyond the largest menu.
            position = static_cast<std::size_t>(std::min<std::uint64_t>(*at, kMaxMenuItems + 1));
        }
        auto list = args.member("items");
        if (!list) return fail(list.error());
        auto handler = handler_argument(args, invocation);
        if (!handler) return fail(handler.error());
        // Declared before the lock below, hence destroyed after it: when insert_items fails, the
        // mutex is released first and the new nodes are closed without it.
        NodeBuilder builder(app, menus, args, *handler);
        std::vector<std::uint32_t> made_inline;
        auto items = builder.items(**list, 1, made_inline);
        if (!items) return fail(items.error());
        std::lock_guard lock(menus.mutex());
        if (auto inserted = menus.insert_items(node, *items, position); !inserted) return fail(inserted.error());
        menus.add_made_inline(node, made_inline);
        // Reached once the menu holds the items; committing earlier would leave the new nodes open
        // if the insertion were refused.
        builder.commit();
        return Json();
    }
    if (command == "set_as_window_menu") {
        if (*kind != MenuKind::Menu) return fail(not_for_kind_text(command, *kind));
        auto target = args.optional_text("window");
        if (!target) return fail(target.error());
        // Leaving `window` out means the caller's own window, the only one a page may name here.
        if (*target && **target != window) return fail(std::string(kWindowMenuOtherWindowText));
        if (auto set = menus.set_window_menu(window, *found); !set) return fail(set.error());
        return Json();
    }
    if (command == "popup") {
        auto target = args.optional_text("window");
        if (!target) return fail(target.error());
        if (*target && **target != window) return fail(std::string(kPopupOtherWindowText));
        auto at = popup_position(app, args, window);
        if (!at) return fail(at.error());
        MenuView view;
        {
            // The view is taken under the lock and handed to the backend after it is released, so
            // other menu commands are not held up while popup runs.
            std::lock_guard lock(menus.mutex());
            view = menus.menu_view(node);
        }
        auto shown = menus.backend().popup(window, view, *at);
        if (!shown) return fail(shown.error());
        return Json();
    }
    if (command == "remove") {
        auto item = args.member("item");
        if (!item) return fail(item.error());
        auto reference = menu_reference(**item);
        if (!reference) return fail(args.invalid("item", reference.error()));
        std::lock_guard lock(menus.mutex());
        // The match is by rid alone; the kind in the reference has to parse but is not compared.
        // Erasing drops this menu's hold on the item and does not close its resource.
        const auto at = std::find_if(node.items.begin(), node.items.end(),
                                     [&](const auto& entry) { return entry->rid == reference->first; });
        if (at == node.items.end()) return fail(std::string(kNotInMenuText));
        node.items.erase(at);
        return Json();
    }

    // Held until the function returns. A command that builds nodes must stay above this point,
    // because NodeBuilder::make locks the same mutex.
    std::lock_guard lock(menus.mutex());
    if (command == "remove_at") {
        auto position = args.u64("position");
        if (!position) return fail(position.error());
        // A position past the end answers null instead of failing: with three items, position 3
        // removes nothing.
        if (*position >= node.items.size()) return Json();
        // The copied shared_ptr keeps the node alive past the erase, so that item_json can still
        // read it.
        const auto removed = node.items[*position];
        node.items.erase(node.items.begin() + static_cast<std::ptrdiff_t>(*position));
        return item_json(*removed);
    }
    if (command == "items") {
        Json list = Json::array();
        for (const auto& item : node.items) list.push_back(item_json(*item));
        return list;
    }
    if (command == "get") {
        auto id = args.text("id");
        if (!id) return fail(id.error());
        const auto* item = find_item(node, *id);
        return item == nullptr ? Json() : item_json(*item);
    }
    if (command == "text" || command == "set_text") {
        if (*kind == MenuKind::Menu) return fail(not_for_kind_text(command, *kind));
        if (command == "text") return Json(node.text);
        auto text = args.text("text");
        if (!text) return fail(text.error());
        // Same bound as for a text given at creation, checked before the node is touched so that a
        // refused text leaves the old one in place.
        if (auto size = check_text_size("text", *text, kMaxMenuTextBytes); !size) return fail(size.error());
        node.text = std::move(*text);
        return Json();
    }
    if (command == "is_enabled" || command == "set_enabled") {
        // A predefined item takes `enabled` among its creation options, but it can be neither read
        // nor changed here.
        if (*kind == MenuKind::Menu || *kind == MenuKind::Predefined) return fail(not_for_kind_text(command, *kind));
        if (command == "is_enabled") return Json(node.enabled);
        auto enabled = args.boolean("enabled");
        if (!enabled) return fail(enabled.error());
        node.enabled = *enabled;
        return Json();
    }
    if (command == "is_checked" || command == "set_checked") {
        if (*kind != MenuKind::Check) return fail(not_for_kind_text(command, *kind));
        if (command == "is_checked") return Json(node.checked);
        auto checked = args.boolean("checked");
        if (!checked) return fail(checked.error());
        node.checked = *checked;
        return Json();
    }
    if (command == "set_accelerator") {
        if (!has_accelerator(*kind)) return fail(not_for_kind_text(command, *kind));
        auto text = args.optional_text("accelerator");
        if (!text) return fail(text.error());
        // Leaving the accelerator out removes the one the item has.
        if (!*text) {
            node.accelerator.reset();
            return Json();
        }
        // Parsed into a local first, so a text that does not parse leaves the item's accelerator
        // unchanged.
        auto parsed = accelerator_of(**text);
        if (!parsed) return fail(parsed.error());
        node.accelerator = std::move(*parsed);
        return Json();
    }
    if (command == "set_icon") {
        if (!has_icon(*kind)) return fail(not_for_kind_text(command, *kind));
        auto icon = args.member("icon");
        if (!icon) return fail(icon.error());
        auto image = icon_value(app, window, **icon, args.invalid("icon", ""));
        if (!image) return fail(image.error());
        node.icon = std::move(*image);
        return Json();
    }
    // handle_menu lets through only names from node_commands, and each of those has a branch
    // above; this answers a name added there without one.
    return fail("Command plugin:menu|" + std::string(command) + " not found");
}

// The menu bar a desktop program starts from: File, Edit, Window and Help of predefined items.
Result<Json> default_menu(Shell& app, PageMenus& menus, const CommandArgs& args, const Invocation& invocation) {
    // Turns names into the inline form a page would send: {"Cut", "Copy"} becomes [{"item":
    // "Cut"}, {"item": "Copy"}].
    const auto items = [](std::initializer_list<const char*> names) {
        Json list = Json::array();
        for (const char* name : names) list.push_back({{"item", name}});
        return list;
    };
    // Written as page options, so the default menu passes through the same make as a page's own.
    // An entry with `items` becomes a submenu, one with `item` a predefined item, and an unknown
    // predefined name would fail the whole command.
    const Json options{
        {"items", Json::array({{{"text", "File"}, {"items", items({"CloseWindow", "Quit"})}},
                               {{"text", "Edit"},
                                {"items", items({"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator",
                                                 "SelectAll"})}},
                               {{"text", "Window"}, {"items", items({"Minimize", "Maximize", "Separator", "CloseWindow"})}},
                               {{"text", "Help"}, {"items", items({"About"})}}})}};
    NodeBuilder builder(app, menus, args, PageHandler{invocation.caller.window_label, ""});
    auto node = builder.make(MenuKind::Menu, &options, 0);
    if (!node) return fail(node.error());
    builder.commit();
    // Once registered, the node can be reached by other commands through its rid, so its id is
    // read under the lock.
    std::lock_guard lock(menus.mutex());
    return Json::array({(*node)->rid, (*node)->id});
}

// Makes a node of the kind the page names, with its nested items, and answers [rid, id]. The kind
// comes from the argument here, unlike nested items, whose kind is inferred from their options.
Result<Json> new_node(Shell& app, PageMenus& menus, const CommandArgs& args, const Invocation& invocation) {
    auto kind_name = args.text("kind");
    if (!kind_name) return fail(kind_name.error());
    const auto kind = menu_kind_named(*kind_name);
    if (!kind) return fail(args.invalid("kind", "unknown menu kind \"" + *kind_name + "\""));
    auto options = options_argument(args);
    if (!options) return fail(options.error());
    auto handler = handler_argument(args, invocation);
    if (!handler) return fail(handler.error());
    NodeBuilder builder(app, menus, args, *handler);
    auto node = builder.make(*kind, *options, 0);
    if (!node) return fail(node.error());
    builder.commit();
    std::lock_guard lock(menus.mutex());
    return Json::array({(*node)->rid, (*node)->id});
}

// The commands on_node answers, and the gate handle_menu tests against: a branch added in on_node
// stays out of reach until its name is here.
const std::vector<std::string_view>& node_commands() {
    static const std::vector<std::string_view> names{
        "append",  "prepend",  "insert",      "remove",     "remove_at",   "items",           "get",
        "popup",   "text",     "set_text",    "is_enabled", "set_enabled", "is_checked",      "set_checked",
        "set_icon", "set_accelerator", "set_as_window_menu"};
    return names;
}

// Returns true once the responder has been answered, whether resolved or rejected, and false with
// the responder untouched for a command it does not know.
bool handle_menu(Shell& app, PageMenus& menus, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    if (command == "set_as_app_menu" || command == "set_as_help_menu_for_nsapp" ||
        command == "set_as_windows_menu_for_nsapp") {
        // The comma expression rejects first and then yields true, since a refused command still
        // counts as handled.
        return responder.reject(unsupported_on_platform_text(command)), true;
    }
    const bool on_existing = std::ranges::find(node_commands(), command) != node_commands().end();
    if (command != "new" && command != "create_default" && !on_existing) return false;
    menus.attach(app);
    const CommandArgs args(invocation, command);
    auto answer = command == "new"              ? new_node(app, menus, args, invocation)
                  : command == "create_default" ? default_menu(app, menus, args, invocation)
                                                : on_node(app, menus, command, args, invocation);
    if (!answer) return responder.reject(answer.error()), true;
    if (mutates(command)) {
        // A failed refresh rejects the command although the node has already changed; the change
        // is not rolled back.
        if (auto shown = menus.refresh(); !shown) return responder.reject(shown.error()), true;
    }
    return responder.resolve(std::move(*answer)), true;
}

}  // namespace

ShellPlugin menu_plugin(std::shared_ptr<PageMenus> menus) {
    // The handler captures the shared_ptr by value, so the menus live at least as long as the
    // plugin's handler.
    return ShellPlugin{"menu", [menus](Shell& app, std::string_view command, Invocation& invocation) {
                           return handle_menu(app, *menus, command, invocation);
                       }};
}

}  // namespace quorvalen
