// Global shortcuts in the running program on a virtual display, on the service road: the
// regional application's page, driven step by step, registers shortcuts through the page API. A
// combination another client holds is refused; one the page holds reaches it as a press and a
// release when xdotool types it, is held on the X server meanwhile, and is let go when the page
// navigates away.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "key_grab_client.hpp"
#include "program_environment.hpp"
#include "service_road_run.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"

// Xlib's masks and keysyms, after the program's headers: X11 defines macros such as None.
#include <X11/X.h>
#include <X11/keysym.h>

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

const std::string& kStartUrl = kRegionalStartUrl;

struct GlobalShortcutEndToEnd : ServiceRoadRun {};

TEST_F(GlobalShortcutEndToEnd, AShortcutFiresForItsPageUntilThePageNavigates) {
    // The desktop's own shortcut, there before the program starts.
    KeyGrabClient desktop(display.name());
    ASSERT_TRUE(desktop.connected());
    ASSERT_TRUE(desktop.grab(Mod1Mask, XK_F9));

    ASSERT_NO_FATAL_FAILURE(start_program("global_shortcut_e2e.log"));

    const auto taken = road.step("await shell.globalShortcut.register('Alt+F9', () => {}); return true;");
    EXPECT_FALSE(taken.ok);
    EXPECT_EQ(taken.error, "The shortcut \"Alt+F9\" is already taken by another program.");

    const auto registered = road.step(R"JS(
      await shell.globalShortcut.register('CommandOrControl+Shift+K', (event) => report('shortcut', event));
      return await shell.globalShortcut.isRegistered('CmdOrCtrl+Shift+K');)JS");
    ASSERT_TRUE(registered.ok) << registered.error;
    EXPECT_EQ(registered.value, true);
    EXPECT_FALSE(desktop.grab(ControlMask | ShiftMask, XK_k)) << "the program does not hold the combination";

    const std::string keys = "DISPLAY=" + display.name() + " xdotool key --delay 100 ctrl+shift+k";
    ASSERT_EQ(std::system(keys.c_str()), 0);
    const auto pressed = road.wait_for_report("shortcut", 10s);
    ASSERT_TRUE(pressed) << "no press reached the page";
    EXPECT_EQ((*pressed)["shortcut"], "CommandOrControl+Shift+K");
    EXPECT_EQ((*pressed)["state"], "Pressed");
    EXPECT_TRUE((*pressed)["id"].is_number_unsigned()) << pressed->dump();
    const auto released = road.wait_for_report("shortcut", 10s);
    ASSERT_TRUE(released) << "no release reached the page";
    EXPECT_EQ((*released)["state"], "Released");
    EXPECT_EQ((*released)["id"], (*pressed)["id"]);

    road.queue("setTimeout(() => location.assign('/?client=desktop&next=1'), 50); return true;");
    ASSERT_EQ(road.wait_for_report("loaded", kPageLoad), Json(kStartUrl + "&next=1"));
    const auto after = road.step("return await shell.globalShortcut.isRegistered('CommandOrControl+Shift+K');");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value, false);
    // Let go on the X server too: another client can take the combination now.
    EXPECT_TRUE(desktop.grab(ControlMask | ShiftMask, XK_k));

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    program.reset();
}

}  // namespace
}  // namespace quorvalen::e2e
