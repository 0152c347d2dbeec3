// The window plugin's desktop queries in the real program, on an X server with two monitors:
// what GDK reports, in physical pixels (GDK_SCALE=2), the maximize toggle as the window manager
// carries it out, and the theme event when the desktop's settings daemon switches to a dark theme.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "two_monitor_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPageScript = R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const log = (key, value) => console.log('WINDOW ' + key + '=' + JSON.stringify(value));
  const call = (command, args) =>
    QuorvalenShell.core.invoke('plugin:window|' + command, args || {}).catch((e) => 'rejected: ' + e);
  const until = async (command, wanted) => {
    for (let i = 0; i < 100; ++i) {
      if ((await call(command)) === wanted) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  };
  log('monitors', await call('available_monitors'));
  log('primary', await call('primary_monitor'));
  log('current', await call('current_monitor'));
  log('outer-position', await call('outer_position'));
  log('left-point', await call('monitor_from_point', { x: 1279, y: 1023 }));
  log('right-point', await call('monitor_from_point', { x: 1280, y: 0 }));
  log('outside-point', await call('monitor_from_point', { x: 1280, y: 800 }));
  log('cursor', await call('cursor_position'));
  log('theme', await call('theme'));
  log('flags', [await call('is_closable'), await call('is_maximizable'), await call('is_minimizable'),
                await call('is_enabled')]);
  await call('internal_toggle_maximize');
  log('maximized', await until('is_maximized', true));
  await call('internal_toggle_maximize');
  log('restored', await until('is_maximized', false));
  log('activity', await call('activity_name'));
  await QuorvalenShell.event.listen('quorvalen://theme-changed', async (event) => {
    log('theme-event', event.payload);
    log('theme-after', await call('theme'));
  });
  log('done', true);
})();)JS";

Json monitor(const char* name, int x, int width, int height) {
    return Json{{"name", name},
                {"size", {{"width", width}, {"height", height}}},
                {"position", {{"x", x}, {"y", 0}}},
                {"workArea", {{"position", {{"x", x}, {"y", 0}}}, {"size", {{"width", width}, {"height", height}}}}},
                {"scaleFactor", 2.0}};
}

TEST(WindowCommandsOnTheDesktop, MonitorsPointerThemeAndMaximize) {
    TwoMonitorDisplay display;
    ASSERT_EQ(display.failure(), "");
    // Where the pointer rests while the program starts: on the right monitor, in X pixels.
    ASSERT_TRUE(display.move_pointer(1500, 300));

    testing::TempDir home;
    const auto desktop_settings = home.path() / "xsettingsd.conf";
    std::ofstream(desktop_settings) << "Net/ThemeName \"Adwaita\"\n";
    ChildProcess::Options daemon_options;
    daemon_options.env["DISPLAY"] = display.name();
    daemon_options.stderr_file = "/dev/null";
    ChildProcess settings_daemon({"xsettingsd", "-c", desktop_settings.string()}, daemon_options);
    ASSERT_TRUE(settings_daemon.started());

    const auto settings = home.path() / "test-settings.json";
    std::ofstream(settings) << Json{{"pageScript", kPageScript}}.dump();
    ChildProcess::Options options;
    options.capture_output = true;
    options.env = program_environment(display.name(), home.path(), settings);
    options.env["GDK_SCALE"] = "2";
    options.env["GTK_THEME"] = "";
    ChildProcess program({QUORVALEN_PROGRAM}, options);
    ASSERT_TRUE(program.started());

    std::map<std::string, Json> seen;
    std::string output;
    const auto wait_for = [&](const std::string& key) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (!seen.contains(key)) {
            const auto line = program.read_line(deadline);
            if (!line) return false;
            output += *line + "\n";
            if (auto entry = console_entry(*line, "WINDOW")) seen[entry->first] = Json::parse(entry->second);
        }
        return true;
    };
    ASSERT_TRUE(wait_for("done")) << "the page did not finish; output:\n" << output;

    // GDK counts application pixels of half the size; pages get the monitors' own pixels.
    const Json left = monitor("DUMMY0", 0, 1280, 1024);
    const Json right = monitor("DUMMY1", 1280, 1024, 768);
    // openbox reserves no work area: no panels run.
    EXPECT_EQ(seen["monitors"], Json::array({right, left})) << output;
    EXPECT_EQ(seen["primary"], right);
    EXPECT_EQ(seen["left-point"], left);
    EXPECT_EQ(seen["right-point"], right);
    EXPECT_EQ(seen["outside-point"], Json());
    EXPECT_EQ(seen["cursor"], (Json{{"x", 1500.0}, {"y", 300.0}}));
    // The window sits on the monitor that holds its top-left corner.
    const int window_x = seen["outer-position"].value("x", -1);
    EXPECT_EQ(seen["current"], window_x >= 1280 ? right : left) << seen["outer-position"].dump();
    EXPECT_EQ(seen["theme"], "light");
    EXPECT_EQ(seen["flags"], Json::parse("[true,true,true,true]"));
    EXPECT_EQ(seen["maximized"], true);
    EXPECT_EQ(seen["restored"], true);
    EXPECT_EQ(seen["activity"], "rejected: activity_name is unsupported on this platform.");

    std::ofstream(desktop_settings) << "Net/ThemeName \"Adwaita-dark\"\n";
    settings_daemon.signal(SIGHUP);
    ASSERT_TRUE(wait_for("theme-after")) << "no theme event; output:\n" << output;
    EXPECT_EQ(seen["theme-event"], "dark");
    EXPECT_EQ(seen["theme-after"], "dark");
}

}  // namespace
}  // namespace quorvalen::e2e
