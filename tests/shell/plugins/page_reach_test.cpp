// What a page reaches through the window, web view and event commands: its own window and the
// windows it opened, never the program's others, and no event name the program sends itself.
#include <gtest/gtest.h>

#include "harness/ipc_call.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/plugins/webview/webview_plugin.hpp"
#include "shell/plugins/window/window_plugin.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

class PageReach : public ::testing::Test {
protected:
    PageReach() {
        shell.add_window("main", app_page);
        overlay = shell.add_window("voice-overlay", "quorvalen://localhost/voice-overlay.html");
    }
    Result<Json> call(std::string_view command, Json args = Json::object(), std::string_view window = "main") {
        return ipc.call_json(window, app_page, command, std::move(args));
    }
    Result<Json> open_popout() {
        const Json options{{"label", "popout"}, {"url", testing::remote_page_url("regional-app", "/popout")}};
        return call("plugin:webview|create_webview_window", Json{{"options", options}});
    }

    TempDir dir;
    TestShell shell{dir.path()};
    IpcCaller ipc{shell, plugin_router({webview_plugin({{"main", "voice-overlay"}, 3}), window_plugin(), event_plugin()})};
    const std::string app_page = testing::remote_page_url("regional-app", "/channels/1");
    std::shared_ptr<testing::TestWindow> overlay;
};

// Every command that names a window or web view by label.
const char* const kLabelledCommands[] = {
    "plugin:window|close",           "plugin:window|set_focus",        "plugin:window|internal_toggle_maximize",
    "plugin:window|title",           "plugin:window|is_visible",       "plugin:window|is_focused",
    "plugin:window|is_minimized",    "plugin:window|is_maximized",     "plugin:window|is_fullscreen",
    "plugin:window|is_decorated",    "plugin:window|is_resizable",     "plugin:window|is_always_on_top",
    "plugin:window|is_closable",     "plugin:window|is_maximizable",   "plugin:window|is_minimizable",
    "plugin:window|is_enabled",      "plugin:window|theme",            "plugin:window|current_monitor",
    "plugin:window|scale_factor",    "plugin:window|inner_size",       "plugin:window|outer_size",
    "plugin:window|inner_position",  "plugin:window|outer_position",   "plugin:webview|webview_position",
    "plugin:webview|webview_size",   "plugin:webview|internal_toggle_devtools",
};

TEST_F(PageReach, NoLabelledCommandActsOnTheOverlayWindow) {
    for (const char* command : kLabelledCommands) {
        const auto answer = call(command, Json{{"label", "voice-overlay"}});
        // The grants give the page each of them: the refusal is the reach rule's.
        EXPECT_EQ(answer, Result<Json>(fail(window_out_of_reach_text("voice-overlay")))) << command;
    }
    EXPECT_TRUE(overlay->operations().empty());
    // The page's own window answers the same commands.
    EXPECT_TRUE(call("plugin:window|set_focus"));
    EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", Json{{"label", "main"}}));
}

TEST_F(PageReach, APageActsOnTheWindowsItOpenedAndOnNoOtherPagesWindow) {
    ASSERT_TRUE(open_popout());
    const auto popout = std::dynamic_pointer_cast<testing::TestWindow>(shell.window("popout"));
    ASSERT_TRUE(popout);
    EXPECT_TRUE(call("plugin:window|set_focus", Json{{"label", "popout"}}));
    EXPECT_TRUE(call("plugin:webview|webview_size", Json{{"label", "popout"}}));
    EXPECT_TRUE(call("plugin:window|close", Json{{"label", "popout"}}));
    EXPECT_EQ(popout->operations(), (std::vector<std::string>{"set_focus", "facts", "close"}));

    // A window the page did not open, and once the opened one has ended, a new one of its label.
    shell.add_window("elsewhere", app_page);
    shell.remove_window("popout");
    shell.add_window("popout", app_page);
    for (const char* label : {"elsewhere", "popout"}) {
        EXPECT_EQ(call("plugin:window|close", Json{{"label", label}}), Result<Json>(fail(window_out_of_reach_text(label))))
            << label;
    }
}

TEST_F(PageReach, APageMayNotEmitToTheOverlayNorUnderANameTheProgramSends) {
    shell.own_events().reserve("voice-overlay:state");
    shell.own_events().add_source([](std::string_view event) { return event == "tray-menu-chosen"; });
    shell.event_listeners().listen("voice-overlay", "voice-overlay:state");
    shell.event_listeners().listen("voice-overlay", "chat");
    const Json forged{{"revision", "18446744073709551615"}, {"visible", true}};
    const struct {
        const char* command;
        Json args;
        std::string refusal;
    } cases[] = {
        {"plugin:event|emit_to", Json{{"target", "voice-overlay"}, {"event", "chat"}},
         window_out_of_reach_text("voice-overlay")},
        {"plugin:event|emit_to",
         Json{{"target", {{"kind", "WebviewWindow"}, {"label", "voice-overlay"}}}, {"event", "voice-overlay:state"},
              {"payload", forged}},
         own_event_text("voice-overlay:state")},
        {"plugin:event|emit", Json{{"event", "voice-overlay:state"}, {"payload", forged}},
         own_event_text("voice-overlay:state")},
        {"plugin:event|emit_to", Json{{"target", "main"}, {"event", "quorvalen://theme-changed"}},
         own_event_text("quorvalen://theme-changed")},
        {"plugin:event|emit", Json{{"event", "tray-menu-chosen"}}, own_event_text("tray-menu-chosen")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), Result<Json>(fail(c.refusal))) << c.command << " " << c.args.dump();
    }
    EXPECT_TRUE(shell.emitted().empty());

    // Events of the page's own names reach its window and the windows it opened, not the overlay.
    ASSERT_TRUE(open_popout());
    EXPECT_TRUE(call("plugin:event|emit", Json{{"event", "chat"}, {"payload", 1}}));
    EXPECT_TRUE(call("plugin:event|emit_to", Json{{"target", "popout"}, {"event", "chat"}, {"payload", 2}}));
    // A label of no window reaches no one, not even a window made under it later, and is no error,
    // as before.
    EXPECT_TRUE(call("plugin:event|emit_to", Json{{"target", "gone"}, {"event", "chat"}}));
    std::vector<std::pair<std::string, Json>> delivered;
    for (const auto& event : shell.emitted()) delivered.emplace_back(event.window, event.payload);
    EXPECT_EQ(delivered, (std::vector<std::pair<std::string, Json>>{{"main", 1}, {"popout", 1}, {"popout", 2}}));
}

}  // namespace
}  // namespace quorvalen
