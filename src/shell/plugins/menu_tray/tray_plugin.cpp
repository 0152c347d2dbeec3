/*
 * Answers a page's tray commands: making a tray, changing one by rid, and finding or removing one
 * by id. handle_tray picks the group by command name, and the value or error that comes back
 * settles the invocation. Trays live in the shared PageMenus: a change is written into the tray
 * under its mutex, and refresh, called once that lock is released, brings the changed view to the
 * desktop. Arguments are checked before they are stored, so a refused one leaves an existing tray
 * as it was.
 */
#include "shell/plugins/menu_tray/menu_tray_args.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/menu_tray/menu_tray_texts.hpp"

namespace quorvalen {
namespace {

// Bounds `tempDirPath` of `new` and `path` of `set_temp_dir_path`; both are measured and then
// dropped.
constexpr std::size_t kMaxTempDirPathBytes = 4096;

Result<std::shared_ptr<MenuNode>> tray_menu(Shell& app, PageMenus& menus, const std::string& window,
                                            const Json& value, const std::string& invalid_prefix) {
    // JSON null is a success that holds an empty pointer, not an error, so `set_menu` with null
    // leaves the tray without a menu.
    if (value.is_null()) return std::shared_ptr<MenuNode>();
    auto reference = menu_reference(value);
    if (!reference) return fail(invalid_prefix + reference.error());
    if (reference->second != MenuKind::Menu && reference->second != MenuKind::Submenu) {
        return fail(std::string(kTrayMenuKindText));
    }
    // The kind the page named goes along with the rid, so the rid of a Check item given as a Menu
    // is refused. The lookup needs the PageMenus lock free; callers lock only after it returns.
    return menus.node(app, window, reference->first, reference->second);
}

Result<Json> new_tray(Shell& app, PageMenus& menus, const CommandArgs& args, const Invocation& invocation) {
    const auto& window = invocation.caller.window_label;
    auto options_object = options_argument(args);
    if (!options_object) return fail(options_object.error());
    auto handler = handler_argument(args, invocation);
    if (!handler) return fail(handler.error());
    const OptionsReader options(args, *options_object);
    // Until add_tray nobody else can reach this tray, so its fields are filled without the lock
    // and an early return simply drops it.
    auto tray = std::make_shared<PageTray>();
    tray->handler = *handler;
    auto id = options.text("id", kMaxMenuIdBytes);
    if (!id) return fail(id.error());
    tray->id = id->value_or("");
    if (const Json* icon = options.member("icon")) {
        auto image = icon_value(app, window, *icon, options.invalid("`icon`: "));
        if (!image) return fail(image.error());
        tray->view.icon = std::move(*image);
    }
    if (const Json* menu = options.member("menu")) {
        auto node = tray_menu(app, menus, window, *menu, options.invalid("`menu`: "));
        if (!node) return fail(node.error());
        tray->menu = std::move(*node);
    }
    auto tooltip = options.text("tooltip", kMaxMenuTextBytes);
    if (!tooltip) return fail(tooltip.error());
    tray->view.tooltip = tooltip->value_or("");
    auto title = options.text("title", kMaxMenuTextBytes);
    if (!title) return fail(title.error());
    tray->view.title = title->value_or("");
    // Checked, not used: icon files stay in the program's private runtime folder.
    if (auto folder = options.text("tempDirPath", kMaxTempDirPathBytes); !folder) return fail(folder.error());
    // Treated like the folder above: a wrong type refuses the whole call, a right value changes
    // nothing.
    if (auto as_template = options.boolean("iconAsTemplate"); !as_template) return fail(as_template.error());
    // Two names for one setting, read in this order, so the later one wins: `menuOnLeftClick` true
    // with `showMenuOnLeftClick` false ends as false. With neither given, the view keeps its
    // default.
    for (const char* key : {"menuOnLeftClick", "showMenuOnLeftClick"}) {
        auto on_left = options.boolean(key);
        if (!on_left) return fail(on_left.error());
        if (*on_left) tray->view.menu_on_left_click = **on_left;
    }
    auto rid = menus.add_tray(app, tray);
    if (!rid) return fail(rid.error());
    // The tray is registered by now. If showing fails, the page gets an error instead of the rid
    // and could not close the tray itself, so it is closed here.
    if (auto shown = menus.refresh(); !shown) {
        (void)resource_table(app)->close(*rid);
        return fail(shown.error());
    }
    std::lock_guard lock(menus.mutex());
    return Json::array({*rid, tray->id});
}

// The commands on one tray: each checks its arguments, then changes the tray under the lock.
Result<Json> on_tray(Shell& app, PageMenus& menus, std::string_view command, const CommandArgs& args,
                     const Invocation& invocation) {
    const auto& window = invocation.caller.window_label;
    auto rid = args.u32("rid");
    if (!rid) return fail(rid.error());
    auto found = menus.tray(app, window, *rid);
    if (!found) return fail(found.error());
    // `found` shares ownership until the function returns, so this reference stays valid even if
    // the tray is closed meanwhile.
    PageTray& tray = **found;

    if (command == "set_icon" || command == "set_icon_with_as_template") {
        auto icon = args.member("icon");
        if (!icon) return fail(icon.error());
        auto image = icon_value(app, window, **icon, args.invalid("icon", ""));
        if (!image) return fail(image.error());
        if (command == "set_icon_with_as_template") {
            // Checked before the icon is stored, so a bad flag leaves the old icon in place.
            if (auto as_template = args.boolean("asTemplate"); !as_template) return fail(as_template.error());
        }
        std::lock_guard lock(menus.mutex());
        tray.view.icon = std::move(*image);
    } else if (command == "set_menu") {
        auto menu = args.member("menu");
        if (!menu) return fail(menu.error());
        auto node = tray_menu(app, menus, window, **menu, args.invalid("menu", ""));
        if (!node) return fail(node.error());
        std::lock_guard lock(menus.mutex());
        tray.menu = std::move(*node);
    } else if (command == "set_tooltip" || command == "set_title") {
        const char* key = command == "set_tooltip" ? "tooltip" : "title";
        auto text = args.optional_text(key);
        if (!text) return fail(text.error());
        // Absent text counts as empty: it passes the size check and clears the tooltip or title.
        if (auto size = check_text_size(key, text->value_or(""), kMaxMenuTextBytes); !size) return fail(size.error());
        std::lock_guard lock(menus.mutex());
        (command == "set_tooltip" ? tray.view.tooltip : tray.view.title) = text->value_or("");
    } else if (command == "set_visible" || command == "set_show_menu_on_left_click") {
        // One flag picks both the argument name and the field written below, so the two choices
        // must stay in step.
        const bool visible = command == "set_visible";
        auto flag = args.boolean(visible ? "visible" : "onLeft");
        if (!flag) return fail(flag.error());
        std::lock_guard lock(menus.mutex());
        (visible ? tray.view.visible : tray.view.menu_on_left_click) = *flag;
    } else if (command == "set_temp_dir_path") {
        auto path = args.optional_text("path");
        if (!path) return fail(path.error());
        if (auto size = check_text_size("path", path->value_or(""), kMaxTempDirPathBytes); !size) {
            return fail(size.error());
        }
    } else if (command == "set_icon_as_template") {
        if (auto as_template = args.boolean("asTemplate"); !as_template) return fail(as_template.error());
    }
    // Each branch's lock has ended with its block; refresh takes the same mutex and must be called
    // without it.
    if (auto shown = menus.refresh(); !shown) return fail(shown.error());
    return Json();
}

Result<Json> by_id(Shell& app, PageMenus& menus, std::string_view command, const CommandArgs& args,
                   const Invocation& invocation) {
    auto id = args.text("id");
    if (!id) return fail(id.error());
    // Only the caller window's trays are searched, so another window's id looks the same as an
    // unknown one: null from `get_by_id`, an error from `remove_by_id`.
    const auto rid = menus.tray_rid(invocation.caller.window_label, *id);
    if (command == "get_by_id") return rid ? Json(*rid) : Json();
    if (!rid || !resource_table(app)->close(*rid)) return fail(no_tray_text(*id));
    return Json();
}

bool handle_tray(Shell& app, PageMenus& menus, std::string_view command, Invocation& invocation) {
    // Keep this list in step with the branches of on_tray: a name added only here would match no
    // branch there and still be answered with null.
    static const std::vector<std::string_view> on_one{
        "set_icon",  "set_icon_with_as_template", "set_menu",          "set_tooltip",         "set_title",
        "set_visible", "set_show_menu_on_left_click", "set_temp_dir_path", "set_icon_as_template"};
    const bool one = std::ranges::find(on_one, command) != on_one.end();
    const bool lookup = command == "get_by_id" || command == "remove_by_id";
    if (command != "new" && !one && !lookup) return false;
    menus.attach(app);
    const CommandArgs args(invocation, command);
    auto answer = command == "new" ? new_tray(app, menus, args, invocation)
                  : lookup         ? by_id(app, menus, command, args, invocation)
                                   : on_tray(app, menus, command, args, invocation);
    // The comma yields true after the answer is sent: a rejected command still counts as handled.
    // False is returned only for a name that is no tray command, with the responder untouched.
    if (!answer) return invocation.responder->reject(answer.error()), true;
    return invocation.responder->resolve(std::move(*answer)), true;
}

}  // namespace

ShellPlugin tray_plugin(std::shared_ptr<PageMenus> menus) {
    return ShellPlugin{"tray", [menus](Shell& app, std::string_view command, Invocation& invocation) {
                           return handle_tray(app, *menus, command, invocation);
                       }};
}

std::vector<ShellPlugin> menu_tray_plugins(std::shared_ptr<MenuTrayBackend> backend) {
    // Both plugins hold this one PageMenus, which is how a tray command finds a menu that the menu
    // commands made.
    auto menus = std::make_shared<PageMenus>(std::move(backend));
    return {menu_plugin(menus), tray_plugin(menus)};
}

}  // namespace quorvalen
