// The window plugin's monitor, pointer, theme and state commands as pages call them: through the
// access check, argument decoding, the handler and the reply.
#include <gtest/gtest.h>

#include "harness/ipc_call.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/window/desktop_theme.hpp"
#include "shell/plugins/window/window_plugin.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// Builds a monitor whose top 40 rows are outside the work area. A 2560 x 1440 monitor at 0,0 gets
// a work area at 0,40 of 2560 x 1400, so both end at the same bottom edge.
MonitorInfo monitor(std::string name, ScreenPoint at, ScreenSize size, double scale) {
    return MonitorInfo{std::move(name), at, size, {at.x, at.y + 40}, {size.width, size.height - 40}, scale};
}

const Json kLeft = Json::parse(R"({"name":"DUMMY0","size":{"width":2560,"height":1440},"position":{"x":0,"y":0},
  "workArea":{"position":{"x":0,"y":40},"size":{"width":2560,"height":1400}},"scaleFactor":2.0})");
// The monitor behind this reply has an empty name, which must reach the page as null and not as an
// empty string.
const Json kRight = Json::parse(R"({"name":null,"size":{"width":1024,"height":768},"position":{"x":2560,"y":0},
  "workArea":{"position":{"x":2560,"y":40},"size":{"width":1024,"height":728}},"scaleFactor":1.0})");

// Two monitors side by side and one window on the right one. Calls come from `main` unless a test
// uses `ipc` itself.
class WindowCommands : public ::testing::Test {
protected:
    WindowCommands() {
        // The second value is the index of the primary monitor. Choosing 1, the right monitor,
        // tells a lookup of the primary apart from one that takes the first in the list.
        shell.monitor_layout = {{monitor("DUMMY0", {0, 0}, {2560, 1440}, 2), monitor("", {2560, 0}, {1024, 768}, 1)}, 1};
        shell.cursor = {2600, 17};
        main = shell.add_window("main", app_page);
        // These facts are set to false so that the replies differ from the untouched
        // `is_minimizable`, which is expected to be true.
        main->given_facts.closable = false;
        main->given_facts.maximizable = false;
        main->given_facts.enabled = false;
        main->given_facts.theme = Theme::Dark;
        main->given_facts.monitor = shell.monitor_layout.monitors[1];
    }
    // An empty `page` stands for `app_page`; a test passes another address to call from the same
    // window with a different page.
    Result<Json> call(std::string_view command, Json args = Json::object(), std::string_view page = {}) {
        return ipc.call_json("main", page.empty() ? app_page : page, "plugin:window|" + std::string(command),
                             std::move(args));
    }

    TempDir dir;
    TestShell shell{dir.path()};
    IpcCaller ipc{shell, plugin_router({window_plugin()})};
    const std::string app_page = testing::remote_page_url("main-app", "/channels");
    std::shared_ptr<testing::TestWindow> main;
};

// Monitor edges are half open: the left monitor covers x from 0 to 2559, so 2560 belongs to the
// right one, whose rows run from 0 to 767, so y 768 hits nothing and gives null. The whole monitor
// counts, not just its work area: 2560,0 matches although the work area starts at y 40.
TEST_F(WindowCommands, AnswerWithTheFrameworksShapes) {
    const struct {
        const char* command;
        Json args;
        Result<Json> expected;
    } cases[] = {
        {"available_monitors", Json::object(), Json::array({kLeft, kRight})},
        {"primary_monitor", Json::object(), kRight},
        {"current_monitor", Json::object(), kRight},
        {"monitor_from_point", Json{{"x", 100.5}, {"y", 1439}}, kLeft},
        {"monitor_from_point", Json{{"x", 2560}, {"y", 0}}, kRight},
        {"monitor_from_point", Json{{"x", -1}, {"y", 0}}, Json()},
        {"monitor_from_point", Json{{"x", 3000}, {"y", 768}}, Json()},
        {"cursor_position", Json::object(), Json{{"x", 2600.0}, {"y", 17.0}}},
        {"theme", Json::object(), "dark"},
        {"is_closable", Json::object(), false},
        {"is_maximizable", Json::object(), false},
        {"is_minimizable", Json::object(), true},
        {"is_enabled", Json::object(), false},
        {"internal_toggle_maximize", Json::object(), Json()},
        {"activity_name", Json::object(), fail("activity_name is unsupported on this platform.")},
        {"scene_identifier", Json::object(), fail("scene_identifier is unsupported on this platform.")},
        {"is_enabled", Json{{"label", "nowhere"}}, fail("window not found")},
        {"theme", Json{{"label", 7}},
         fail("invalid args `label` for command `theme`: invalid type: an integer, expected a string")},
        {"monitor_from_point", Json{{"x", 1}},
         fail("invalid args `y` for command `monitor_from_point`: command monitor_from_point missing required key y")},
        {"monitor_from_point", Json{{"x", "1"}, {"y", 1}},
         fail("invalid args `x` for command `monitor_from_point`: invalid type: a string, expected a number")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
    }
    // The toggle sits in the middle of the table, so its operation is counted instead of being
    // looked up at the end. It is passed on once, even though `main` reports itself as not
    // maximizable.
    const auto operations = main->operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "toggle_maximize"), 1);
}

TEST_F(WindowCommands, TheStartPageMayAskButAnotherWindowsPageMayNot) {
    EXPECT_EQ(call("is_enabled", Json::object(), testing::start_page_url()), Json(false));
    // Neither `voice-overlay` nor `popup` exists as a window in this fixture, yet the answer is
    // the access refusal and not "window not found": the access check comes before the handler
    // looks for a window.
    EXPECT_EQ(ipc.call_json("voice-overlay", testing::overlay_page_url(), "plugin:window|available_monitors").error(),
              "Command plugin:window|available_monitors not allowed by ACL");
    // The page is the one that may ask from `main`, so here the label alone makes the difference.
    EXPECT_EQ(ipc.call_json("popup", app_page, "plugin:window|cursor_position").error(),
              "Command plugin:window|cursor_position not allowed by ACL");
}

TEST_F(WindowCommands, ADisplayThatCannotAnswerRejectsWithItsText) {
    shell.display_error = "No display is open.";
    for (const char* command : {"available_monitors", "primary_monitor", "cursor_position"}) {
        EXPECT_EQ(call(command), Result<Json>(fail("No display is open."))) << command;
    }
    // Kept out of the loop because it needs coordinates; without them it would fail on decoding
    // before it reached the display.
    EXPECT_EQ(call("monitor_from_point", Json{{"x", 0}, {"y", 0}}), Result<Json>(fail("No display is open.")));
    shell.display_error.reset();
    // A display that works but names no primary monitor is not an error: the page gets null. The
    // display error has to be cleared first, or it would answer instead.
    shell.monitor_layout.primary.reset();
    EXPECT_EQ(call("primary_monitor"), Json());
}

// The first theme observed is just the starting point and is not announced. Of the five
// observations two are changes, to dark and back to light, and with two windows that makes four
// events.
TEST(ThemeWatch, TellsEveryWindowOnlyWhenTheThemeChanges) {
    TempDir dir;
    TestShell shell(dir.path());
    shell.add_window("main");
    shell.add_window("popup");
    ThemeWatch watch;
    watch.observe(shell, Theme::Light);
    watch.observe(shell, Theme::Light);
    EXPECT_TRUE(shell.emitted().empty());
    watch.observe(shell, Theme::Dark);
    watch.observe(shell, Theme::Dark);
    watch.observe(shell, Theme::Light);
    // Window and payload are joined into one text so that a single comparison checks the
    // recipients, the values and their order.
    std::vector<std::string> seen;
    for (const auto& event : shell.emitted()) {
        EXPECT_EQ(event.event, kThemeChangedEvent);
        seen.push_back(event.window + ":" + event.payload.get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"main:dark", "popup:dark", "main:light", "popup:light"}));
}

// A theme name counts as dark by its `-dark` ending or its `:dark` variant, so `Darkroom` stays
// light. A non-empty environment value overrides the configured name: `Adwaita` beats
// `Adwaita-dark`. An empty one counts as unset.
TEST(DesktopTheme, FromTheGtkSettings) {
    const struct {
        bool prefer_dark;
        const char* setting;
        std::optional<std::string_view> env;
        Theme expected;
    } cases[] = {
        {false, "Adwaita", std::nullopt, Theme::Light},
        {true, "Adwaita", std::nullopt, Theme::Dark},
        {false, "Adwaita-dark", std::nullopt, Theme::Dark},
        {false, "Adwaita", "Adwaita:dark", Theme::Dark},
        {false, "Adwaita-dark", "Adwaita", Theme::Light},
        {false, "Adwaita-dark", "", Theme::Dark},
        {false, "Darkroom", std::nullopt, Theme::Light},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_theme(c.prefer_dark, c.setting, c.env), c.expected) << c.setting;
    }
}

}  // namespace
}  // namespace quorvalen
