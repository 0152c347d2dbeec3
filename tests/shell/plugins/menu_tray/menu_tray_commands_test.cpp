// Trays and menus as pages make them: through the access check, argument decoding, the handlers
// and the reply, shown through a recording desktop side.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "harness/ipc_call.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/image/image_plugin.hpp"
#include "shell/plugins/image/page_images.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/menu_tray/page_menus.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// One recorded call to open a menu; `at` stays empty when the call gave no position.
struct Popup {
    std::string window;
    MenuView menu;
    std::optional<ScreenPoint> at;
};

// "ok <json>" or "error <text>": readable when a comparison fails.
std::string said(const Result<Json>& answer) {
    // The prefix keeps a success and a refusal apart even when their texts agree, and a null
    // answer reads "ok null".
    return answer ? "ok " + answer->dump() : "error " + answer.error();
}

// Stands in for the desktop by keeping copies of what it is handed. Tests read the fields directly
// to see what a user would see, and call `choose` to act as the user.
class RecordingDesktop final : public MenuTrayBackend {
public:
    Status show_tray(const TrayView& view) override {
        // Fails before anything is recorded, so a refused show leaves both `shown` and `shows` as
        // they were.
        if (failure) return fail(*failure);
        // A tray shown again under the same key replaces its view, so `shown` holds the latest
        // state while `shows` counts each accepted call.
        shown[view.key] = view;
        ++shows;
        return {};
    }
    // The key is logged whether or not it was shown, so a needless or repeated removal would turn
    // up in `removed`.
    void remove_tray(std::uint32_t key) override {
        shown.erase(key);
        removed.push_back(key);
    }
    Status popup(std::string_view window, const MenuView& menu, std::optional<ScreenPoint> at) override {
        // The window name arrives as a view, so it is copied into a string that lives as long as
        // the record.
        popups.push_back({std::string(window), menu, at});
        return {};
    }
    // A missing menu takes the window's bar away. The entry is erased rather than left empty, so
    // an empty map means that no window has a menu bar.
    Status set_window_menu(std::string_view window, const std::optional<MenuView>& menu) override {
        if (menu) {
            window_menus[std::string(window)] = *menu;
        } else {
            window_menus.erase(std::string(window));
        }
        return {};
    }
    Status perform(std::string_view window, PredefinedAction action, const AboutInfo& about) override {
        performed.push_back({std::string(window), action, about});
        return {};
    }
    // Keeps the callback the plugins install; a test then calls it with an entry's key in place of
    // a click.
    void set_item_handler(std::function<void(std::uint32_t)> handler) override { choose = std::move(handler); }

    // Keyed by tray key, which the tests compare with the rid the page was given.
    std::map<std::uint32_t, TrayView> shown;
    std::size_t shows = 0;
    // Keys in the order they were removed, so tests can check the order as well as the number.
    std::vector<std::uint32_t> removed;
    std::vector<Popup> popups;
    std::map<std::string, MenuView> window_menus;
    struct Performed {
        std::string window;
        PredefinedAction action;
        AboutInfo about;
    };
    std::vector<Performed> performed;
    std::function<void(std::uint32_t)> choose;
    // While set, show_tray fails with this text; the other calls still succeed.
    std::optional<std::string> failure;
};

// Each call builds a fresh plugin list over the same desktop. The resources plugin is there so
// that tests can close what they make by rid.
std::vector<ShellPlugin> plugins(std::shared_ptr<RecordingDesktop> desktop) {
    auto list = menu_tray_plugins(std::move(desktop));
    list.push_back(resources_plugin());
    // The decoder refuses everything, so test images have to be made from raw RGBA values.
    list.push_back(image_plugin([](std::string_view, ImageFormat) -> Result<RgbaImage> { return fail("no decoder"); }));
    return list;
}

// The fixture offers two ways in. menu() and tray() go through the IpcCaller as a page's call
// does, while from() hands an invocation straight to a router and can name any window. Both act on
// the same shell and the same recording desktop.
class MenuTrayCommands : public ::testing::Test {
protected:
    // Adds the plugin prefix, so a test names just the command. The window defaults to main, the
    // one the grant table lets through.
    Result<Json> menu(std::string_view command, Json args, std::string_view window = "main") {
        return ipc.call_json(window, page, "plugin:menu|" + std::string(command), std::move(args));
    }
    Result<Json> tray(std::string_view command, Json args, std::string_view window = "main") {
        return ipc.call_json(window, page, "plugin:tray|" + std::string(command), std::move(args));
    }
    // Makes a node and answers its rid.
    std::uint32_t make(const char* kind, Json options, const char* handler = "menu-clicked") {
        // The handler is the event name the item will send. Passing nullptr leaves the argument
        // out instead of sending null.
        Json args{{"kind", kind}, {"options", std::move(options)}};
        if (handler != nullptr) args["handler"] = handler;
        const auto made = menu("new", std::move(args));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. A refused call is reported here and answered with 0.
        EXPECT_TRUE(made) << made.error();
        // The reply is an array that starts with the rid.
        return made ? (*made)[0].get<std::uint32_t>() : 0;
    }
    // One pixel, so four bytes of RGBA. The reply here is a bare rid, not an array as for menus
    // and trays.
    std::uint32_t image() {
        const auto made = ipc.call_json("main", page, "plugin:image|new",
                                        Json{{"rgba", Json::array({1u, 2u, 3u, 255u})}, {"width", 1u}, {"height", 1u}});
        EXPECT_TRUE(made) << made.error();
        return made ? made->get<std::uint32_t>() : 0;
    }
    // Calls from any window, past the grant table, which lets only window main call these.
    // Image commands answer from a task, later.
    Result<Json> from(std::string window, std::string command, Json args) {
        // The callback shares ownership of the promise, so a reply that comes after the wait below
        // has given up still finds it alive.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        Invocation invocation{.command = std::move(command),
                              .payload = std::move(args),
                              .headers = {},
                              .caller = {std::move(window), page},
                              .responder = std::make_shared<Responder>([answer](Result<InvokeReply> reply) {
                                  // Unwraps the reply to plain JSON, so that answers from here
                                  // compare with those of menu() and tray(). A refusal keeps its
                                  // text.
                                  answer->set_value(reply ? Result<Json>(std::get<Json>(*reply))
                                                          : Result<Json>(fail(reply.error())));
                              })};
        EXPECT_TRUE(direct(shell, invocation));
        // Drops this function's own reference, so the responder lives on only through what the
        // handler has kept for a later answer.
        invocation.responder.reset();
        // The limit turns a reply that does not come into a failed comparison instead of a test
        // run that hangs.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
        return future.get();
    }
    // The reference points into the `shown` map. Showing the same tray again assigns to the same
    // entry, so a held reference sees the change; removing the tray ends it. Copy the view to
    // compare before and after.
    const TrayView& only_tray() const {
        EXPECT_EQ(desktop->shown.size(), 1u);
        return desktop->shown.begin()->second;
    }

    // The order of these members matters: the shell is built on the directory's path, and both
    // routers need the shell or the desktop to exist already. Destruction runs the other way
    // round.
    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    // Two routers come from separate plugin lists: this one sits behind the caller used by menu()
    // and tray(), the next one serves from().
    IpcCaller ipc{shell, plugin_router(plugins(desktop))};
    InvokeHandler direct = plugin_router(plugins(desktop));
    const std::string page = testing::remote_page_url("regional-app", "/channels/1");
};

// Follows the options of each item kind down to the view the desktop receives, with items given
// both as [rid, kind] pairs and as inline objects.
TEST_F(MenuTrayCommands, APageShowsATrayIconWithItsMenuItemsAndIcons) {
    const auto picture = image();
    // On this platform CmdOrCtrl stands for Ctrl, so the label read back below is Ctrl+O.
    const auto open = make("MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
    const auto mute = make("Check", {{"id", "mute"}, {"text", "Mute"}, {"checked", true}, {"enabled", false}});
    const auto status = make("Icon", {{"id", "status"}, {"text", "Online"}, {"icon", picture}});
    // The menu mixes both ways of naming an item. An inline object with `item` is a predefined
    // one, and one with `text` and `items` becomes a submenu, so the five elements give five
    // entries and Help sits inside the fourth.
    const auto root = make("Menu", {{"id", "root"},
                                    {"items", Json::array({Json::array({open, "MenuItem"}),
                                                           Json::array({mute, "Check"}),
                                                           {{"item", "Separator"}},
                                                           {{"text", "More"}, {"items", Json::array({{{"text", "Help"}}})}},
                                                           Json::array({status, "Icon"})})}});
    const auto made = tray("new", {{"options", {{"id", "main-tray"},
                                                {"menu", Json::array({root, "Menu"})},
                                                {"icon", picture},
                                                {"tooltip", "Quorvalen call"},
                                                {"title", "2 online"}}},
                                   {"handler", "tray-event"}});
    // Has to stop the test on a refusal, since the next lines read the reply, which is a [rid, id]
    // pair.
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)[1], "main-tray");

    const auto& shown = only_tray();
    // The desktop's key for a tray is the rid the page holds.
    EXPECT_EQ(shown.key, (*made)[0].get<std::uint32_t>());
    EXPECT_EQ(shown.tooltip, "Quorvalen call");
    EXPECT_EQ(shown.title, "2 online");
    // The options named neither this nor the left-click setting, so both checks pin the defaults.
    EXPECT_TRUE(shown.visible);
    EXPECT_TRUE(shown.menu_on_left_click);
    ASSERT_TRUE(shown.icon);
    EXPECT_EQ(shown.icon->rgba, std::string("\x01\x02\x03\xff", 4));
    ASSERT_TRUE(shown.menu);
    const auto& entries = *shown.menu;
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].text, "Open");
    // An entry's key is the item's rid, which is why other tests can pass a rid straight to
    // `choose`.
    EXPECT_EQ(entries[0].key, open);
    ASSERT_TRUE(entries[0].accelerator);
    EXPECT_EQ(accelerator_label(*entries[0].accelerator), "Ctrl+O");
    EXPECT_EQ(entries[1].kind, MenuEntryView::Kind::Check);
    EXPECT_TRUE(entries[1].checked);
    EXPECT_FALSE(entries[1].enabled);
    EXPECT_EQ(entries[2].kind, MenuEntryView::Kind::Separator);
    EXPECT_EQ(entries[3].kind, MenuEntryView::Kind::Submenu);
    ASSERT_EQ(entries[3].items.size(), 1u);
    EXPECT_EQ(entries[3].items[0].text, "Help");
    // The item and the tray were given the same image rid, so their views carry equal icons.
    EXPECT_EQ(entries[4].icon, shown.icon);

    // A lookup by id answers the bare rid. An id that no tray has gives null and not an error, so
    // a page can ask whether a tray exists.
    EXPECT_EQ(tray("get_by_id", {{"id", "main-tray"}}), Json((*made)[0]));
    EXPECT_EQ(tray("get_by_id", {{"id", "other"}}), Json());
}

// Follows a user's choice from the desktop's callback to the event that the page's window
// receives.
TEST_F(MenuTrayCommands, AChosenItemSendsItsIdToThePageAndACheckItemTurnsOver) {
    const auto mute = make("Check", {{"id", "mute"}, {"text", "Mute"}}, "mute-chosen");
    // The check item is named by rid and keeps its own handler, mute-chosen. The inline Quit item
    // has none of its own and takes menu-chosen from this call.
    const auto root = make("Menu", {{"items", Json::array({Json::array({mute, "Check"}), {{"id", "quit"}, {"text", "Quit"}}})}},
                           "menu-chosen");
    ASSERT_TRUE(tray("new", {{"options", {{"menu", Json::array({root, "Menu"})}}}}));
    // Calling an empty std::function throws, so the test stops here if the plugins installed no
    // callback.
    ASSERT_TRUE(desktop->choose);

    desktop->choose(mute);
    shell.run_pending();
    ASSERT_EQ(shell.emitted().size(), 1u);
    EXPECT_EQ(shell.emitted()[0].window, "main");
    EXPECT_EQ(shell.emitted()[0].event, "mute-chosen");
    EXPECT_EQ(shell.emitted()[0].payload, "mute");
    // The item was made without `checked` and so began unchecked; one choice turns it to true. The
    // next check shows that the tray's view was refreshed too, not just the stored state.
    EXPECT_EQ(menu("is_checked", {{"rid", mute}, {"kind", "Check"}}), Json(true));
    EXPECT_TRUE(only_tray().menu->at(0).checked);

    // An item made inline hears through the handler of the call that made it.
    const auto quit = only_tray().menu->at(1).key;
    // The key comes from the shown view, because the reply to the menu's creation is read for the
    // menu's own rid alone.
    desktop->choose(quit);
    ASSERT_EQ(shell.emitted().size(), 2u);
    EXPECT_EQ(shell.emitted()[1].event, "menu-chosen");
    EXPECT_EQ(shell.emitted()[1].payload, "quit");

    // A disabled item and an unknown key send nothing.
    ASSERT_TRUE(menu("set_enabled", {{"rid", mute}, {"kind", "Check"}, {"enabled", false}}));
    // The item was chosen with success before, so the unchanged count of two events comes from its
    // being disabled.
    desktop->choose(mute);
    desktop->choose(99999);
    EXPECT_EQ(shell.emitted().size(), 2u);
}

// Edits a menu that a tray already shows, and checks both the answers to the page and the view on
// the desktop after each group of changes.
TEST_F(MenuTrayCommands, ItemsAnswerWhatWasSetAndMenusChangeInPlace) {
    const auto item = make("MenuItem", {{"id", "a"}, {"text", "A"}});
    const auto check = make("Check", {{"id", "b"}, {"text", "B"}});
    const auto sub = make("Submenu", {{"id", "sub"}, {"text", "Sub"}, {"items", Json::array({{{"id", "deep"}, {"text", "Deep"}}})}});
    const auto root = make("Menu", {{"id", "root"}});
    const Json root_ref{{"rid", root}, {"kind", "Menu"}};
    // Copies the reference to the root and adds or overwrites fields, so each call below names
    // just what is special to it.
    const auto with = [&](Json extra) {
        Json args = root_ref;
        for (auto& [key, value] : extra.items()) args[key] = value;
        return args;
    };
    // The tray takes the menu while it is still empty. Entries seen in the view later must
    // therefore have come from the edits, without a second set_menu.
    ASSERT_TRUE(tray("new", {{"options", {{"menu", Json::array({root, "Menu"})}}}}));

    EXPECT_EQ(menu("append", with({{"items", Json::array({Json::array({item, "MenuItem"})})}})), Json());
    // A single [rid, kind] pair is taken as well as a list of pairs; the append above uses the
    // list form.
    EXPECT_EQ(menu("prepend", with({{"items", Json::array({check, "Check"})}})), Json());
    // The order goes from [item] to [check, item] after the prepend, then to [check, sub, item]
    // after the insert at position 1.
    EXPECT_EQ(menu("insert", with({{"items", Json::array({Json::array({sub, "Submenu"})})}, {"position", 1u}})), Json());
    // The answer lists [rid, id, kind] for each item in menu order. Numbers are spliced into the
    // expected text because rids are handed out at run time.
    EXPECT_EQ(menu("items", root_ref),
              Json::parse(R"([[)" + std::to_string(check) + R"(,"b","Check"],[)" + std::to_string(sub) +
                          R"(,"sub","Submenu"],[)" + std::to_string(item) + R"(,"a","MenuItem"]])"));
    // The search goes into submenus: `deep` is held by `sub`, not by the root. An id found nowhere
    // gives null.
    EXPECT_EQ(menu("get", with({{"id", "deep"}}))->at(1), "deep");
    EXPECT_EQ(menu("get", with({{"id", "none"}})), Json());
    // Counts the top level alone; the item inside `sub` is not among the three.
    EXPECT_EQ(only_tray().menu->size(), 3u);

    // The rows run in order on the same items and lean on each other: `text` expects what
    // `set_text` stored, and the second `is_enabled` expects the `set_enabled` before it.
    const struct {
        const char* command;
        Json args;
        Result<Json> expected;
    } cases[] = {
        {"set_text", {{"rid", item}, {"kind", "MenuItem"}, {"text", "Answer"}}, Json()},
        {"text", {{"rid", item}, {"kind", "MenuItem"}}, Json("Answer")},
        {"is_enabled", {{"rid", item}, {"kind", "MenuItem"}}, Json(true)},
        {"set_enabled", {{"rid", item}, {"kind", "MenuItem"}, {"enabled", false}}, Json()},
        {"is_enabled", {{"rid", item}, {"kind", "MenuItem"}}, Json(false)},
        {"set_checked", {{"rid", check}, {"kind", "Check"}, {"checked", true}}, Json()},
        {"is_checked", {{"rid", check}, {"kind", "Check"}}, Json(true)},
        {"set_accelerator", {{"rid", item}, {"kind", "MenuItem"}, {"accelerator", "Alt+F4"}}, Json()},
        {"set_icon", {{"rid", sub}, {"kind", "Submenu"}, {"icon", nullptr}}, Json()},
    };
    // Compared as text, so a mismatch prints the refusal's reason along with the command and its
    // arguments.
    for (const auto& c : cases) EXPECT_EQ(said(menu(c.command, c.args)), said(c.expected)) << c.command << " " << c.args.dump();
    // Index 2 is the item and index 0 the check item, by the order built above.
    const auto& shown = *only_tray().menu;
    EXPECT_EQ(shown[2].text, "Answer");
    EXPECT_FALSE(shown[2].enabled);
    EXPECT_EQ(accelerator_label(*shown[2].accelerator), "Alt+F4");
    EXPECT_TRUE(shown[0].checked);

    // Null clears the accelerator, where a string would replace it.
    EXPECT_EQ(menu("set_accelerator", {{"rid", item}, {"kind", "MenuItem"}, {"accelerator", nullptr}}), Json());
    EXPECT_FALSE(only_tray().menu->at(2).accelerator);
    EXPECT_EQ(menu("remove", with({{"item", Json::array({sub, "Submenu"})}})), Json());
    // With `sub` gone the menu is [check, item], so position 0 takes out the check item and
    // answers its rid, id and kind.
    EXPECT_EQ(menu("remove_at", with({{"position", 0u}})), Json::array({check, "b", "Check"}));
    // One item is left, so position 5 holds nothing. Removing there answers null, whereas
    // inserting past the end is refused as an error.
    EXPECT_EQ(menu("remove_at", with({{"position", 5u}})), Json());
    ASSERT_EQ(only_tray().menu->size(), 1u);
    EXPECT_EQ(only_tray().menu->at(0).key, item);
}

// Each refused call must give its exact reason and leave menus, trays and the desktop untouched.
TEST_F(MenuTrayCommands, BadInputIsRefusedWithItsReasonAndChangesNothing) {
    // The order of these calls matters, because some expected texts spell out ids: this item is 1,
    // `sub` is 2, `inner` is 3 and `root` is 4. A new resource made before them would shift the
    // numbers.
    const auto item = make("MenuItem", {{"text", "A"}});
    const auto sub = make("Submenu", {{"text", "Sub"}});
    const auto inner = make("Submenu", {{"text", "Inner"}});
    // Sets up the indirect cycle: `sub` already holds `inner`, so adding `sub` to `inner` below
    // would close a loop.
    ASSERT_TRUE(menu("append", {{"rid", sub}, {"kind", "Submenu"}, {"items", Json::array({inner, "Submenu"})}}));
    const auto root = make("Menu", {{"items", Json::array({Json::array({sub, "Submenu"})})}});
    const auto tray_made = tray("new", {{"options", {{"id", "taken"}, {"menu", Json::array({root, "Menu"})}}}});
    ASSERT_TRUE(tray_made);
    const auto tray_rid = (*tray_made)[0].get<std::uint32_t>();
    // A copy and not a reference, so that the comparison at the end is with the state before the
    // refused calls.
    const auto shown_before = only_tray();
    const auto shows_before = desktop->shows;
    // Builds the arguments for a call on one resource. The kind is given apart from the rid, so a
    // row can name a kind that does not match.
    const auto on = [](std::uint32_t rid, const char* kind, Json extra = Json::object()) {
        Json args{{"rid", rid}, {"kind", kind}};
        for (auto& [key, value] : extra.items()) args[key] = value;
        return args;
    };
    // One byte over the limit, which gives the 1025 in the expected texts.
    const std::string long_text(kMaxMenuTextBytes + 1, 'x');

    // The rows cover unknown kinds, missing or mistyped fields, commands a kind does not have,
    // cycles, dead ids and another window's name. For instance, `root` holds one item, so
    // inserting at position 7 is refused, and item 1 called a Submenu is refused with the kind it
    // really has.
    const struct {
        const char* command;
        Json args;
        const char* error;
    } menu_cases[] = {
        {"new", {{"kind", "Window"}}, "invalid args `kind` for command `new`: unknown menu kind \"Window\""},
        {"new", {{"kind", "MenuItem"}, {"options", Json::object()}},
         "invalid args `options` for command `new`: missing field `text`"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", "K"}, {"accelerator", "Ctrl+Banana"}}}},
         "The accelerator \"Ctrl+Banana\" names an unknown key: Banana."},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}},
         "The predefined menu item Services is not available on this platform."},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", long_text}}}}, "The text has 1025 bytes; it may have at most 1024."},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", "A"}}}, {"handler", "bad name"}},
         "invalid args `handler` for command `new`: Event name must include only alphanumeric characters, `-`, `/`, "
         "`:` and `_`."},
        {"new", {{"kind", "Icon"}, {"options", {{"text", "A"}, {"icon", item}}}}, "resource id 1 is invalid"},
        // A failing inline item leaves none of the items made before it.
        {"new", {{"kind", "Menu"}, {"options", {{"items", Json::array({{{"text", "made"}}, {{"text", 5}}})}}}},
         "invalid args `options` for command `new`: `text`: invalid type: an integer, expected a string"},
        {"append", on(sub, "Submenu", {{"items", Json::array({sub, "Submenu"})}}),
         "A menu cannot hold itself, directly or through its submenus."},
        {"append", on(inner, "Submenu", {{"items", Json::array({sub, "Submenu"})}}),
         "A menu cannot hold itself, directly or through its submenus."},
        {"append", on(sub, "Submenu", {{"items", Json::array({root, "Menu"})}}),
         "A Menu cannot be an item of another menu; use a Submenu."},
        {"append", on(sub, "Submenu", {{"items", "A"}}),
         "invalid args `items` for command `append`: invalid type: a string, expected a sequence of menu items"},
        {"append", on(item, "MenuItem", {{"items", Json::array()}}), "append is not available for a MenuItem."},
        {"insert", on(root, "Menu", {{"items", Json::array({item, "MenuItem"})}, {"position", 7u}}),
         "The position 7 is past the end of the menu, which has 1 items."},
        {"set_text", on(item, "Submenu", {{"text", "B"}}), "resource id 1 is a MenuItem, not a Submenu"},
        {"set_checked", on(item, "MenuItem", {{"checked", true}}), "set_checked is not available for a MenuItem."},
        {"set_text", on(item, "MenuItem", {{"text", long_text}}), "The text has 1025 bytes; it may have at most 1024."},
        {"set_accelerator", on(item, "MenuItem", {{"accelerator", "Ctrl+Shift"}}),
         "The accelerator \"Ctrl+Shift\" has no key."},
        {"remove", on(root, "Menu", {{"item", Json::array({item, "MenuItem"})}}), "The item is not in this menu."},
        {"text", on(4242u, "MenuItem"), "resource id 4242 is invalid"},
        {"popup", on(root, "Menu", {{"window", "voice-overlay"}}), "A page may open its menus only in its own window."},
        {"popup", on(root, "Menu", {{"at", {{"x", "left"}}}}),
         "invalid args `at` for command `popup`: expected a position {x, y} in the window"},
    };
    // The arguments are printed on a mismatch, since many rows share a command name.
    for (const auto& c : menu_cases) {
        EXPECT_EQ(said(menu(c.command, c.args)), said(fail(c.error))) << c.command << " " << c.args.dump();
    }
    // The first row needs the tray `taken` made above. The set_visible row passes the rid of a
    // live menu, and a tray command answers that as it would an unknown id.
    const struct {
        const char* command;
        Json args;
        const char* error;
    } tray_cases[] = {
        {"new", {{"options", {{"id", "taken"}}}}, "A tray icon with the id \"taken\" exists already."},
        {"new", {{"options", {{"menu", Json::array({item, "MenuItem"})}}}}, "A tray icon's menu must be a Menu or a Submenu."},
        {"new", {{"options", "menu"}}, "invalid args `options` for command `new`: invalid type: a string, expected an object"},
        {"new", {{"options", {{"showMenuOnLeftClick", "yes"}}}},
         "invalid args `options` for command `new`: `showMenuOnLeftClick`: invalid type: a string, expected a boolean"},
        {"set_visible", {{"rid", root}, {"visible", false}}, "resource id 4 is invalid"},
        {"set_title", {{"rid", tray_rid}, {"title", long_text}}, "The title has 1025 bytes; it may have at most 1024."},
        {"set_menu", {{"rid", tray_rid}, {"menu", Json::array({1u, 2u})}},
         "invalid args `menu` for command `set_menu`: invalid type: an array, expected a [rid, kind] pair naming a menu "
         "or menu item"},
        {"remove_by_id", {{"id", "gone"}}, "There is no tray icon with the id \"gone\"."},
    };
    for (const auto& c : tray_cases) {
        EXPECT_EQ(said(tray(c.command, c.args)), said(fail(c.error))) << c.command << " " << c.args.dump();
    }
    // Equal views could still hide a change that was shown and then undone; the unchanged count of
    // shows rules that out.
    EXPECT_EQ(only_tray(), shown_before);
    EXPECT_EQ(desktop->shows, shows_before);
    EXPECT_TRUE(desktop->popups.empty());
    // Nothing was left behind by the refused calls: the next resource is the next id.
    const auto next = make("MenuItem", {{"text", "next"}});
    // `root` still holds just `sub`, so the refused insert and remove left its list alone.
    EXPECT_EQ(menu("items", on(root, "Menu"))->size(), 1u);
    // The first resources and the tray took the lowest ids. A larger one here means that refused
    // calls used up ids on the way.
    EXPECT_GT(next, 6u);
    // The id just before the new one resolves to nothing, so what was made under it did not
    // outlive its refused call.
    EXPECT_EQ(resource_table(shell)->get<Resource>(next - 1), nullptr);
}

// The menu passed is a real one, so the refusal is about the command and not its arguments.
TEST_F(MenuTrayCommands, TheMacOnlyMenuCommandsAreUnsupported) {
    const auto root = make("Menu", Json::object());
    for (const char* command : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"}) {
        EXPECT_EQ(said(menu(command, {{"rid", root}, {"kind", "Menu"}})), said(fail(std::string(command) + " is unsupported on this platform.")));
    }
}

// Starts from a bare tray, sets each property, clears some again with null, and then makes the
// desktop fail.
TEST_F(MenuTrayCommands, TrayCommandsChangeTheIconAsShown) {
    const auto picture = image();
    const auto root = make("Menu", {{"items", Json::array({{{"text", "A"}}})}});
    // Even the `options` argument may be left out; the tray is then shown without menu or icon.
    const auto made = tray("new", Json::object());
    ASSERT_TRUE(made) << made.error();
    const auto rid = (*made)[0].get<std::uint32_t>();
    // Without an id of its own the tray is named after its rid, so rid 7 would give "tray-7".
    EXPECT_EQ((*made)[1], "tray-" + std::to_string(rid));
    EXPECT_FALSE(only_tray().menu);
    EXPECT_FALSE(only_tray().icon);

    // The rows leave out the rid, which the loop adds. The last two settings need just a null
    // answer here; the checks after the loop read nothing back for them.
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"set_icon", {{"icon", picture}}},
        {"set_menu", {{"menu", Json::array({root, "Menu"})}}},
        {"set_tooltip", {{"tooltip", "Tip"}}},
        {"set_title", {{"title", "Title"}}},
        {"set_visible", {{"visible", false}}},
        {"set_show_menu_on_left_click", {{"onLeft", false}}},
        {"set_icon_as_template", {{"asTemplate", true}}},
        {"set_temp_dir_path", {{"path", "/tmp/elsewhere"}}},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["rid"] = rid;
        EXPECT_EQ(tray(c.command, args), Json()) << c.command;
    }
    const auto& shown = only_tray();
    ASSERT_TRUE(shown.icon);
    EXPECT_EQ(shown.icon->width, 1u);
    ASSERT_TRUE(shown.menu);
    EXPECT_EQ(shown.menu->at(0).text, "A");
    EXPECT_EQ(shown.tooltip, "Tip");
    EXPECT_EQ(shown.title, "Title");
    EXPECT_FALSE(shown.visible);
    EXPECT_FALSE(shown.menu_on_left_click);

    // Null takes the icon away through this command as well, and the menu and tooltip below are
    // cleared the same way. A cleared tooltip reads back as an empty string.
    EXPECT_EQ(tray("set_icon_with_as_template", {{"rid", rid}, {"icon", nullptr}, {"asTemplate", false}}), Json());
    EXPECT_EQ(tray("set_menu", {{"rid", rid}, {"menu", nullptr}}), Json());
    EXPECT_EQ(tray("set_tooltip", {{"rid", rid}, {"tooltip", nullptr}}), Json());
    EXPECT_FALSE(only_tray().icon);
    EXPECT_FALSE(only_tray().menu);
    EXPECT_EQ(only_tray().tooltip, "");

    // The desktop's failure reaches the page.
    desktop->failure = "The tray host is gone.";
    // The desktop's own text reaches the page unchanged, without a prefix naming the command.
    EXPECT_EQ(said(tray("set_title", {{"rid", rid}, {"title", "Other"}})), said(fail("The tray host is gone.")));
    EXPECT_EQ(said(tray("new", {{"options", {{"id", "second"}}}})), said(fail("The tray host is gone.")));
    // The tray that could not be shown was not kept either: its id finds nothing, so the page
    // holds no tray that the user cannot see.
    EXPECT_EQ(tray("get_by_id", {{"id", "second"}}), Json());
}

// A tray can end in three ways: its rid is closed, it is removed by id, or its window goes. Each
// must take the icon off the desktop exactly once.
TEST_F(MenuTrayCommands, TraysEndWhenClosedRemovedOrTheirPageEnds) {
    const auto first = (*tray("new", {{"options", {{"id", "one"}}}}))[0].get<std::uint32_t>();
    const auto second = (*tray("new", {{"options", {{"id", "two"}}}}))[0].get<std::uint32_t>();
    ASSERT_EQ(desktop->shown.size(), 2u);
    // The general close command knows nothing of trays by name, yet it must have the same effect
    // on the desktop as remove_by_id.
    EXPECT_EQ(ipc.call_json("main", page, "plugin:resources|close", {{"rid", first}}), Json());
    EXPECT_EQ(desktop->removed, std::vector<std::uint32_t>{first});
    EXPECT_EQ(tray("remove_by_id", {{"id", "two"}}), Json());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(desktop->removed, (std::vector<std::uint32_t>{first, second}));
    EXPECT_TRUE(desktop->shown.empty());
    // The id is free again.
    EXPECT_TRUE(tray("new", {{"options", {{"id", "one"}}}}));

    const auto item = make("MenuItem", {{"text", "A"}});
    // Ends the page with one tray, the second `one`, and one menu item still open.
    shell.remove_window("main");
    EXPECT_TRUE(desktop->shown.empty());
    // Two removals came before, and the window's end adds the third. The item's rid is dead as
    // well, though the desktop was not involved with it.
    EXPECT_EQ(desktop->removed.size(), 3u);
    EXPECT_EQ(resource_table(shell)->get<Resource>(item), nullptr);
    EXPECT_EQ(tray("get_by_id", {{"id", "one"}}), Json());
}

// Item and tray belong to main, and each call from popout names them correctly, so ownership is
// the one thing that can refuse it.
TEST_F(MenuTrayCommands, APageReachesOnlyWhatItsOwnWindowMade) {
    const auto item = make("MenuItem", {{"text", "A"}});
    ASSERT_TRUE(tray("new", {{"options", {{"id", "mine"}}}}));
    // The grant table lets no other window call these; the resources hold to their window anyway.
    const auto from_popout = [&](std::string command, Json args) { return from("popout", std::move(command), std::move(args)); };
    // The same text as for an id that does not exist, so the answer does not tell popout that the
    // item is there.
    const auto invalid = "error resource id " + std::to_string(item) + " is invalid";
    EXPECT_EQ(said(from_popout("plugin:menu|text", {{"rid", item}, {"kind", "MenuItem"}})), invalid);
    // Holding the item in a new menu is refused too, not just reading it; otherwise a menu in
    // popout could show main's item.
    EXPECT_EQ(said(from_popout("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", Json::array({item, "MenuItem"})}}}})),
              invalid);
    // The two commands keep their usual answers for a missing tray: the lookup gives null and the
    // removal an error.
    EXPECT_EQ(said(from_popout("plugin:tray|get_by_id", {{"id", "mine"}})), "ok null");
    EXPECT_EQ(said(from_popout("plugin:tray|remove_by_id", {{"id", "mine"}})),
              "error There is no tray icon with the id \"mine\".");
    // The other window's page ending leaves this one's alone.
    shell.remove_window("popout");
    // The tray is still shown and the item below still answers, so ending a page frees by window
    // and not everything at once.
    EXPECT_EQ(desktop->shown.size(), 1u);
    EXPECT_EQ(menu("text", {{"rid", item}, {"kind", "MenuItem"}}), Json("A"));
}

// Runs one sequence over four kinds of resource, each made by popout: closes from other windows
// are refused, the owner's close works, and a second close is refused.
TEST_F(MenuTrayCommands, APageClosesOnlyWhatItsOwnWindowMadeAndHearsOfNoOtherIds) {
    // An image answers with a bare number and the others with an array that starts with the rid,
    // so both shapes are read here.
    const auto rid_of = [](const Result<Json>& made) -> std::uint32_t {
        EXPECT_TRUE(made) << made.error();
        if (!made) return 0;
        return made->is_array() ? (*made)[0].get<std::uint32_t>() : made->get<std::uint32_t>();
    };
    // `make` creates the resource in popout and `use` is a small call that works just as long as
    // the resource lives, so it serves as a probe before and after closing.
    const struct {
        const char* what;
        std::function<Result<Json>()> make;
        std::function<Result<Json>(std::uint32_t)> use;
    } cases[] = {
        {"image",
         [&] { return from("popout", "plugin:image|new", {{"rgba", Json::array({1u, 2u, 3u, 255u})}, {"width", 1u}, {"height", 1u}}); },
         [&](std::uint32_t rid) { return from("popout", "plugin:image|size", {{"rid", rid}}); }},
        {"menu",
         [&] { return from("popout", "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", Json::array({{{"text", "A"}}})}}}}); },
         [&](std::uint32_t rid) { return from("popout", "plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}}); }},
        {"menu item",
         [&] { return from("popout", "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "A"}}}}); },
         [&](std::uint32_t rid) { return from("popout", "plugin:menu|text", {{"rid", rid}, {"kind", "MenuItem"}}); }},
        {"tray",
         [&] { return from("popout", "plugin:tray|new", {{"options", {{"id", "theirs"}}}}); },
         [&](std::uint32_t rid) { return from("popout", "plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", "still"}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rid = rid_of(c.make());
        ASSERT_NE(rid, 0u);
        // Far above the few ids handed out in this test, so nothing lives there.
        const auto unknown = rid + 1000;
        // Another window's id is answered as an unknown one is, through the grant table as well.
        EXPECT_EQ(said(ipc.call_json("main", page, "plugin:resources|close", {{"rid", rid}})),
                  said(fail(invalid_resource_text(rid))));
        // The direct route skips the grant table, so here the refusal has to come from the
        // resource's owner alone.
        EXPECT_EQ(said(from("overlay", "plugin:resources|close", {{"rid", rid}})), said(fail(invalid_resource_text(rid))));
        EXPECT_EQ(said(from("main", "plugin:resources|close", {{"rid", unknown}})), said(fail(invalid_resource_text(unknown))));
        // Still usable after the refused closes, so they were refused in fact and not just in
        // their answer.
        EXPECT_TRUE(c.use(rid)) << c.what;
        // Its own window closes it.
        EXPECT_EQ(said(from("popout", "plugin:resources|close", {{"rid", rid}})), "ok null");
        // The same probe now fails, and closing again is answered as for an id that was not there
        // at all.
        EXPECT_FALSE(c.use(rid));
        EXPECT_EQ(said(from("popout", "plugin:resources|close", {{"rid", rid}})), said(fail(invalid_resource_text(rid))));
    }
    // The tray row has shown an icon, and its close must have taken it down.
    EXPECT_TRUE(desktop->shown.empty());
}

// Fills a page to each bound, then checks that one more is refused, that another page has room,
// and that closing or ending a page gives the room back.
TEST_F(MenuTrayCommands, APageHoldsAtMost4096MenusAndItemsAnd16TrayIcons) {
    // Makes `count` (at most 512) of the row's kind in one call where the command allows.
    const auto menu_of = [&](const std::string& window, std::size_t count) {
        Json items = Json::array();
        // Starts at 1 because the menu itself counts: for 512 the loop adds 511 items, and a count
        // of 1 makes an empty menu.
        for (std::size_t i = 1; i < count; ++i) items.push_back({{"text", "x"}});
        return from(window, "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", items}}}});
    };
    // A call makes one tray, so the count is ignored and the table gives 1 per call.
    const auto tray_of = [&](const std::string& window, std::size_t) {
        return from(window, "plugin:tray|new", {{"options", Json::object()}});
    };
    const struct {
        const char* what;
        std::size_t bound;
        std::size_t per_call;
        std::function<Result<Json>(const std::string&, std::size_t)> make;
        std::string refusal;
    } cases[] = {
        {"menus and items", kMaxPageMenuNodes, 512, menu_of, "A page may hold at most 4096 menus and menu items."},
        {"tray icons", kMaxPageTrays, 1, tray_of, "A page may show at most 16 tray icons."},
    };
    // The expected refusals spell these numbers out, so a changed constant should stop the test
    // here with a clear cause.
    ASSERT_EQ(kMaxPageMenuNodes, 4096u);
    ASSERT_EQ(kMaxPageTrays, 16u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> made;
        // Takes 8 calls of 512 for the menus and 16 calls of 1 for the trays. Each row's bound has
        // to be a multiple of its per_call, or the last call would go past it.
        for (std::size_t held = 0; held < c.bound; held += c.per_call) {
            const auto answer = c.make("main", c.per_call);
            ASSERT_TRUE(answer) << answer.error();
            made.push_back((*answer)[0].get<std::uint32_t>());
        }
        // A single further one is refused, so the page stands exactly at the bound.
        EXPECT_EQ(said(c.make("main", 1)), said(fail(c.refusal)));
        // The bound is each page's own.
        EXPECT_TRUE(c.make("popout", c.per_call));
        // What the page closes makes room again, and so does its end.
        EXPECT_EQ(from("main", "plugin:resources|close", {{"rid", made.back()}}), Json());
        // For menus this asks for 512 at once, which fits just when closing the last menu also
        // freed the 511 items made inside it. The page is then full again, as the next line
        // checks.
        EXPECT_TRUE(c.make("main", c.per_call));
        EXPECT_EQ(said(c.make("main", 1)), said(fail(c.refusal)));
        // Ends both pages without removing their windows; main can then make things again at once.
        shell.page_ends().notify("main");
        shell.page_ends().notify("popout");
        EXPECT_TRUE(c.make("main", 1));
        // Leaves the page empty for the next row.
        shell.page_ends().notify("main");
    }
}

// Items made inline belong to the menu and go with it, while an item the page made by its own call
// stays.
TEST_F(MenuTrayCommands, ClosingAMenuClosesTheItemsMadeInsideIt) {
    const auto kept = make("MenuItem", {{"text", "kept"}});
    // Well past the page's 4,096 menus and items if closing left what was made inline.
    for (int round = 0; round < 100; ++round) {
        // Apart from `kept`, a round makes 1 menu, 1 submenu with 2 items, 47 items and 10
        // appended ones: 61 in all. A hundred rounds would come to 6,100 if nothing were freed.
        Json items = Json::array({Json::array({kept, "MenuItem"}),
                                  {{"text", "sub"}, {"items", Json::array({{{"text", "a"}}, {{"text", "b"}}})}}});
        for (int i = 0; i < 47; ++i) items.push_back({{"text", "item"}});
        const auto root = make("Menu", {{"items", items}});
        // The helper answers 0 for a refused call, so reaching the bound stops the test at the
        // round where it happened.
        ASSERT_NE(root, 0u) << "round " << round;
        Json more = Json::array();
        for (int i = 0; i < 10; ++i) more.push_back({{"text", "appended"}});
        ASSERT_EQ(menu("append", {{"rid", root}, {"kind", "Menu"}, {"items", more}}), Json());
        // Position 0 is `kept`, 1 is the submenu, 2 to 48 are the 47 inline items and 49 to 58 the
        // appended ones.
        const auto inside = *menu("items", {{"rid", root}, {"kind", "Menu"}});
        // Takes the rid of the first item inside the submenu, so that the check below reaches two
        // levels down.
        const auto submenu = (*menu("items", {{"rid", inside[1][0]}, {"kind", "Submenu"}}))[0][0].get<std::uint32_t>();
        ASSERT_EQ(ipc.call_json("main", page, "plugin:resources|close", {{"rid", root}}), Json());
        EXPECT_EQ(resource_table(shell)->get<Resource>(inside[2][0].get<std::uint32_t>()), nullptr);
        // The last appended item: what a later append made inline goes with the menu just like
        // what its creation made.
        EXPECT_EQ(resource_table(shell)->get<Resource>(inside[58][0].get<std::uint32_t>()), nullptr);
        EXPECT_EQ(resource_table(shell)->get<Resource>(submenu), nullptr);
    }
    // An item the page made on its own stays until the page closes it.
    EXPECT_EQ(menu("text", {{"rid", kept}, {"kind", "MenuItem"}}), Json("kept"));
}

// The page's claim on image memory lasts as long as something uses the image, not as long as the
// image's own rid.
TEST_F(MenuTrayCommands, AnImageShownAsAnIconCountsAgainstThePageUntilNothingShowsIt) {
    const auto picture = image();
    const auto item = make("Icon", {{"text", "status"}, {"icon", picture}});
    const auto images = page_images(shell);
    // Closes the image's rid while the item still shows the picture.
    EXPECT_EQ(ipc.call_json("main", page, "plugin:resources|close", {{"rid", picture}}), Json());
    // One pixel of RGBA is 4 bytes, held by 1 image.
    const std::pair<std::size_t, std::size_t> one_pixel{4, 1}, none{0, 0};
    EXPECT_EQ(images->held("main"), one_pixel);
    EXPECT_EQ(ipc.call_json("main", page, "plugin:resources|close", {{"rid", item}}), Json());
    // The item was the last to hold the image, so closing it brings both the bytes and the count
    // to zero.
    EXPECT_EQ(images->held("main"), none);
    // An image of another window's page is no icon for this one.
    EXPECT_FALSE(from("popout", "plugin:menu|new", Json{{"kind", "Icon"}, {"options", {{"text", "x"}, {"icon", image()}}}}));
}

// A position may come as plain x and y, as Physical or as Logical. The desktop must receive it in
// one unit, whichever form was used.
TEST_F(MenuTrayCommands, AMenuOpensInTheCallersWindowAtThePointerOrAPosition) {
    // A scale other than 1 is needed here, or physical and logical positions would come out alike.
    shell.add_window("main", page)->given_facts.scale_factor = 2.0;
    const auto root = make("Menu", {{"items", Json::array({{{"text", "Copy link"}}})}});
    const Json ref{{"rid", root}, {"kind", "Menu"}};
    auto with = [&](Json extra) {
        Json args = ref;
        for (auto& [key, value] : extra.items()) args[key] = value;
        return args;
    };
    EXPECT_EQ(menu("popup", ref), Json());
    // The fraction is dropped, not rounded, so 20.7 arrives as 20. Plain coordinates are not
    // scaled.
    EXPECT_EQ(menu("popup", with({{"window", "main"}, {"at", {{"x", 10}, {"y", 20.7}}}})), Json());
    // Physical pixels are divided by the scale of 2, so (100, 40) becomes (50, 20); the Logical
    // position after it passes through as it is.
    EXPECT_EQ(menu("popup", with({{"at", {{"Physical", {{"x", 100}, {"y", 40}}}}}})), Json());
    EXPECT_EQ(menu("popup", with({{"at", {{"Logical", {{"x", 5}, {"y", 6}}}}}})), Json());
    ASSERT_EQ(desktop->popups.size(), 4u);
    EXPECT_EQ(desktop->popups[0].window, "main");
    // Without `at` no position is passed on, which leaves the pointer's place to the desktop.
    EXPECT_FALSE(desktop->popups[0].at);
    EXPECT_EQ(desktop->popups[0].menu.at(0).text, "Copy link");
    // Reads through the optional, so it is for popups 1 to 3 alone; the first has no position.
    const auto at = [&](std::size_t i) { return std::pair{desktop->popups[i].at->x, desktop->popups[i].at->y}; };
    EXPECT_EQ(at(1), std::pair(10, 20));
    EXPECT_EQ(at(2), std::pair(50, 20));
    EXPECT_EQ(at(3), std::pair(5, 6));
}

// Checks three separate limits: levels of nesting, entries shown in total, and items in one menu.
TEST_F(MenuTrayCommands, MenusKeepToTheirBoundsOfNestingAndSize) {
    // Sixteen levels of submenus stand; a seventeenth is refused.
    auto deepest = make("Submenu", {{"text", "level 1"}});
    // Builds from the inside out: each pass puts the chain so far into a new submenu. Starting
    // with level 1, the loop ends with exactly 16 levels.
    for (int level = 2; level <= static_cast<int>(kMaxMenuDepth); ++level) {
        const auto outer = make("Submenu", {{"text", "level " + std::to_string(level)}});
        ASSERT_EQ(menu("append", {{"rid", outer}, {"kind", "Submenu"}, {"items", Json::array({deepest, "Submenu"})}}), Json());
        deepest = outer;
    }
    // A submenu around the 16 levels would be the seventeenth.
    const auto top = make("Submenu", {{"text", "too deep"}});
    EXPECT_EQ(said(menu("append", {{"rid", top}, {"kind", "Submenu"}, {"items", Json::array({deepest, "Submenu"})}})), said(fail("Menus may nest at most 16 levels deep.")));

    // One submenu repeated at every level would show an entry count that doubles per level.
    auto wide = make("Submenu", {{"text", "wide"}, {"items", Json::array({{{"text", "a"}}, {{"text", "b"}}})}});
    // Starts as a success so that the loop can run; the first refusal then stops it and is kept
    // for the check.
    Result<Json> grown = Json();
    // The entries below a submenu go 2, 6, 14, 30 and so on, as each level shows the one before
    // twice with its title. Ten passes reach 4,094 and the eleventh would give 8,190, so that one
    // is refused. The nesting is then still under 16 levels, so the other limit does not get in
    // first.
    for (int level = 0; level < 12 && grown; ++level) {
        const auto outer = make("Submenu", {{"text", "outer"}});
        grown = menu("append", {{"rid", outer},
                                {"kind", "Submenu"},
                                {"items", Json::array({Json::array({wide, "Submenu"}), Json::array({wide, "Submenu"})})}});
        wide = outer;
    }
    EXPECT_EQ(said(grown), said(fail("A menu may show at most 4096 entries, submenus included.")));

    Json many = Json::array();
    // The `<=` makes one item more than the limit allows, 513 in all.
    for (std::size_t i = 0; i <= kMaxMenuItems; ++i) many.push_back({{"text", "x"}});
    EXPECT_EQ(said(menu("new", {{"kind", "Menu"}, {"options", {{"items", many}}}})), said(fail("A menu may hold at most 512 items.")));
}

// Predefined items are carried out by the desktop or the shell, so choosing one must not send an
// event even though the menu was made with a handler.
TEST_F(MenuTrayCommands, PredefinedItemsDoTheirOwnWorkAndTellThePageNothing) {
    // A predefined item is named by a plain string, or by an object when it carries details, as
    // About does here.
    const auto root = make("Menu", {{"items", Json::array({{{"item", "Copy"}},
                                                           {{"item", {{"About", {{"name", "Quorvalen Beta"}}}}}},
                                                           {{"item", "Quit"}, {"text", "Leave"}},
                                                           {{"item", "Separator"}}})}});
    ASSERT_TRUE(tray("new", {{"options", {{"menu", Json::array({root, "Menu"})}}}}));
    // A copy, so the keys used below stay valid however the tray is shown again.
    const auto entries = *only_tray().menu;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].text, "Copy");
    EXPECT_EQ(accelerator_label(*entries[0].accelerator), "Ctrl+C");
    // The label is built from the name in the details. In the next entry a given text replaces the
    // standard one, but the action keeps its Ctrl+Q.
    EXPECT_EQ(entries[1].text, "About Quorvalen Beta");
    EXPECT_EQ(entries[2].text, "Leave");
    EXPECT_EQ(accelerator_label(*entries[2].accelerator), "Ctrl+Q");
    EXPECT_EQ(entries[3].kind, MenuEntryView::Kind::Separator);

    desktop->choose(entries[0].key);
    desktop->choose(entries[1].key);
    ASSERT_EQ(desktop->performed.size(), 2u);
    EXPECT_EQ(desktop->performed[0].window, "main");
    EXPECT_EQ(desktop->performed[0].action, PredefinedAction::Copy);
    EXPECT_EQ(desktop->performed[1].action, PredefinedAction::About);
    // The page gave just a name; the version is filled in for it and the remaining fields stay
    // empty.
    EXPECT_EQ(desktop->performed[1].about, (AboutInfo{"Quorvalen Beta", "0.1.31", "", "", ""}));
    // Checked before Quit is chosen, so that the exit code of 0 below can be put down to that
    // choice.
    EXPECT_FALSE(shell.exit_code());
    desktop->choose(entries[2].key);
    EXPECT_EQ(shell.exit_code(), std::optional<int>(0));
    EXPECT_TRUE(shell.emitted().empty());

    // The fault lies deep inside the options, and the text names both the argument and the inner
    // field.
    EXPECT_EQ(said(menu("new", {{"kind", "Predefined"}, {"options", {{"item", {{"About", {{"version", 3}}}}}}}})),
              "error invalid args `options` for command `new`: `version`: invalid type: an integer, expected a string");
}

// Covers the bar from its creation, through a change and two refusals, to its removal with the
// page.
TEST_F(MenuTrayCommands, TheDefaultMenuBecomesTheWindowsMenuBarUntilThePageEnds) {
    const auto made = menu("create_default", Json::object());
    ASSERT_TRUE(made) << made.error();
    const auto root = (*made)[0].get<std::uint32_t>();
    // The same call is refused further down for a Submenu and for another window's name; just a
    // Menu may be a bar.
    EXPECT_EQ(menu("set_as_window_menu", {{"rid", root}, {"kind", "Menu"}}), Json());
    ASSERT_TRUE(desktop->window_menus.contains("main"));
    const auto& bar = desktop->window_menus["main"];
    std::vector<std::string> titles;
    for (const auto& entry : bar) titles.push_back(entry.text);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help"}));
    std::vector<std::string> edit;
    for (const auto& entry : bar[1].items) edit.push_back(entry.text);
    // Separators have no text and show up here as the empty strings.
    EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "", "Select All"}));
    EXPECT_EQ(bar[3].items.at(0).text, "About Quorvalen");

    // A change to the menu reaches the bar.
    const auto file = (*menu("items", {{"rid", root}, {"kind", "Menu"}}))[0][0].get<std::uint32_t>();
    // The change is made to the File submenu and not to the root, and set_as_window_menu is not
    // called again, so the desktop must be told of changes below the top level too.
    EXPECT_EQ(menu("set_text", {{"rid", file}, {"kind", "Submenu"}, {"text", "Call"}}), Json());
    EXPECT_EQ(desktop->window_menus["main"][0].text, "Call");

    EXPECT_EQ(said(menu("set_as_window_menu", {{"rid", file}, {"kind", "Submenu"}})),
              "error set_as_window_menu is not available for a Submenu.");
    EXPECT_EQ(said(menu("set_as_window_menu", {{"rid", root}, {"kind", "Menu"}, {"window", "voice-overlay"}})),
              "error A page may set the menu bar only of its own window.");
    // Removing the window must hand the desktop an empty menu for it, which erases the entry
    // recorded above.
    shell.remove_window("main");
    EXPECT_TRUE(desktop->window_menus.empty());
}

// A page that could emit an item's event would forge the user's choice.
TEST_F(MenuTrayCommands, AnItemsEventIsTheProgramsToSendUntilTheItemIsClosed) {
    // A second caller with just the event plugin, over the same shell. The claim on an item's
    // event name must therefore be found by way of the shell, not inside the menu plugins.
    IpcCaller events{shell, plugin_router({event_plugin()})};
    // Emits the name that make() gives an item as its handler by default.
    const auto emit = [&] { return events.call_json("main", page, "plugin:event|emit", {{"event", "menu-clicked"}}); };
    const auto item = make("MenuItem", {{"id", "open"}, {"text", "Open"}});
    // The live item claims the name, so the page's own emit is refused, and the next line shows
    // that nothing went out.
    EXPECT_EQ(emit(), Result<Json>(fail(own_event_text("menu-clicked"))));
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_EQ(ipc.call_json("main", page, "plugin:resources|close", {{"rid", item}}), Json());
    // With its one item closed the name is free, and the same call from the same page goes
    // through.
    EXPECT_EQ(emit(), Json());
}

}  // namespace
}  // namespace quorvalen
