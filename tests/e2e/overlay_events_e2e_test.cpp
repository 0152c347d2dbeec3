// The overlay's events thread on a virtual display with a window manager: it follows a stand-in
// game window through activation, moves, minimising, unmapping and desktop changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "platform/proc_process_table.hpp"
#include "platform/x11_overlay_desktop.hpp"
#include "shell/testing/test_shell.hpp"
#include "two_monitor_display.hpp"
#include "virtual_display.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_events_thread.hpp"
#include "voice_overlay/overlay_geometry.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/running_game_lookup.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
using quorvalen::testing::FakeOverlayPort;
using quorvalen::testing::TempDir;
using quorvalen::testing::TestShell;

// Passed to the game as its window title and used again to look the window up, so both sides must
// keep using this one constant.
constexpr const char* kTitle = "Fake game";

ScreenRect as_rect(const X11Windows::Box& box) { return {box.x, box.y, box.width, box.height}; }

// Each test gets its own display, window manager connection and game process. The overlay thread
// is not started by SetUp: tests that need it call start_thread, while the others only probe the
// display.
class VoiceOverlayEventsDisplay : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs, so TearDown
    // must cope with members that were never set.
    void SetUp() override {
        ASSERT_TRUE(display.ready());
        windows = std::make_unique<X11Windows>(display.name());
        ASSERT_TRUE(windows->connected());
        // Activation, minimising and desktop switches are carried out by the window manager, so it
        // must be running before the game window appears.
        ASSERT_TRUE(eventually([&] { return windows->window_manager_ready(); }, 10s));
        ChildProcess::Options options;
        options.env = display_environment(display.name());
        game = std::make_unique<ChildProcess>(
            std::vector<std::string>{QUORVALEN_FAKE_GAME, kTitle, "100", "120", "640", "480"}, options);
        ASSERT_TRUE(game->started());
        ASSERT_TRUE(eventually(
            [&] {
                // Polled until it succeeds: the window can exist before it is mapped, so finding
                // it is not enough and it must also be viewable.
                if (const auto found = windows->find(game->pid(), kTitle)) window = *found;
                return window != 0 && windows->viewable(window);
            },
            20s));
    }

    void TearDown() override {
        // Null when start_thread was not reached. Otherwise the thread has to end here, before the
        // fixture's members are destroyed, because its game finder uses them. A test may already
        // have stopped it, so the stop must accept a second call.
        if (managed) stop_overlay_window_thread(*managed);
    }

    // A failure marks the test as failed but returns only from this helper. The arguments pass
    // through a shell, and the command's output is discarded.
    void xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + display.name() + " xdotool " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << arguments;
    }
    std::string id() const { return std::to_string(window); }

    // Returns only after the thread has reported its start. Call it inside
    // ASSERT_NO_FATAL_FAILURE, since an ASSERT in here does not end the calling test by itself.
    void start_thread() {
        managed = std::make_shared<VoiceOverlayState>(state);
        std::promise<bool> started;
        auto report = started.get_future();
        // The display name is copied into the connector, which the events thread receives and
        // which must not depend on this function's locals.
        OverlayDesktopConnector connect = [name = display.name()]() -> std::unique_ptr<OverlayDesktop> {
            return X11OverlayDesktop::connect(name.c_str());
        };
        // The stand-in is listed as game activity lists a running game: as the process table
        // inspects it.
        const auto inspected = ProcProcessTable::live().inspect_process(static_cast<std::uint32_t>(game->pid()));
        ASSERT_TRUE(inspected);
        // The process fields all come from one inspection of the live process; only game_id is the
        // test's own. The list is filled before the thread starts and not changed afterwards, so
        // the thread can read it without a lock.
        games.entries = {{inspected->imagePath, inspected->executableName, inspected->creationTime,
                          inspected->startedAtMs, inspected->processId, game_id}};
        // Captures the fixture itself, so the fixture has to outlive the thread.
        RunningGameFinder find_game = [this](std::uint32_t pid) {
            return find_running_game(stop_flag, games, ProcProcessTable::live(), pid);
        };
        {
            // The lock covers only the assignment of the thread. The block closes before the wait
            // on the report, so the lock is not held while the thread starts up.
            std::lock_guard lock(managed->events_thread_lock);
            managed->events_thread = std::thread(
                run_overlay_window_events,
                OverlayEventsStart{state, std::move(connect), std::move(find_game), std::move(started)});
        }
        // Blocks until the promise is set. If the thread dropped the promise unset, get would
        // throw instead of hanging.
        ASSERT_TRUE(report.get());
    }

    // Copies the rectangle out under the producer lock, so callers can compare it without holding
    // the lock.
    std::optional<ScreenRect> target() {
        std::lock_guard lock(state->producer_lock);
        if (!state->target) return std::nullopt;
        return ScreenRect{state->target->x, state->target->y, state->target->width, state->target->height};
    }
    // The geometry is read afresh on each call through the test's own connection, so the check
    // follows the window as it moves. An absent target or geometry gives false, which keeps a poll
    // going.
    bool target_is_game_area() {
        const auto box = windows->geometry(window);
        return box && target() == as_rect(*box) && !state->target_stale.load();
    }
    // A set stale flag means undecided: neither this nor target_is_game_area holds until it
    // clears.
    bool no_target() { return !target() && !state->target_stale.load(); }

    // Members are destroyed in reverse order, so the game process and the X connection go before
    // the display they use.
    VirtualDisplay display;
    std::unique_ptr<X11Windows> windows;
    std::unique_ptr<ChildProcess> game;
    ::Window window = 0;

    TempDir dir;
    // The shell needs the directory, the port needs the shell, and the state needs both, so this
    // declaration order is also the required construction order.
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
    std::shared_ptr<VoiceOverlayState> managed;
    std::shared_ptr<const std::string> game_id = std::make_shared<const std::string>("manual:1");
    game_activity::ServiceStopFlag stop_flag;
    game_activity::RunningGameList games;
};

TEST_F(VoiceOverlayEventsDisplay, TheProbeSeesTheActiveGameAsTheWindowManagerShowsIt) {
    const auto desktop = X11OverlayDesktop::connect(display.name().c_str());
    ASSERT_TRUE(desktop);
    windows->activate(window);
    // Activation is a request to the window manager and takes effect later, hence the poll before
    // the probe's answers are checked.
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == window; }, 10s));
    EXPECT_TRUE(desktop->is_top_level(window));
    EXPECT_TRUE(desktop->is_visible(window));
    EXPECT_FALSE(desktop->is_iconic(window));
    // The answer is optional: false means known not to be cloaked, whereas the missing window
    // below yields no value.
    EXPECT_EQ(desktop->is_cloaked(window), false);
    EXPECT_EQ(desktop->process_id(window), static_cast<std::uint32_t>(game->pid()));
    const auto box = windows->geometry(window);
    ASSERT_TRUE(box);
    EXPECT_EQ(desktop->client_area(window), as_rect(*box));
    EXPECT_EQ(desktop->monitor_area(window), (ScreenRect{0, 0, 1600, 1000}));
    EXPECT_TRUE(desktop->round_trip());

    // A window that does not exist answers every question negatively, and the connection lives on.
    constexpr std::uint64_t kGone = 0x3ffffe;
    EXPECT_FALSE(desktop->is_top_level(kGone));
    EXPECT_FALSE(desktop->is_visible(kGone));
    EXPECT_EQ(desktop->is_cloaked(kGone), std::nullopt);
    EXPECT_EQ(desktop->process_id(kGone), std::nullopt);
    EXPECT_EQ(desktop->client_area(kGone), std::nullopt);
    // The server handles a connection's requests in order, so a completed round trip shows that
    // the failed queries above did not break it.
    EXPECT_TRUE(desktop->round_trip());
    std::vector<DesktopEvent> events;
    EXPECT_TRUE(desktop->read_events(events));
}

// Any client may write _NET_WM_PID; the server knows which process holds each connection.
TEST_F(VoiceOverlayEventsDisplay, AnotherProgramsWindowClaimingTheGamesProcessGetsNoOverlay) {
    ChildProcess::Options options;
    options.env = display_environment(display.name());
    const std::string claim = "--claim-pid=" + std::to_string(game->pid());
    ChildProcess impostor({QUORVALEN_FAKE_GAME, "Impostor", "400", "300", "320", "240", claim}, options);
    ASSERT_TRUE(impostor.started());
    ::Window impostor_window = 0;
    ASSERT_TRUE(eventually(
        [&] {
            // Searches under the game's process id, not the impostor's, so it succeeds once the
            // false claim is in place.
            if (const auto found = windows->find(game->pid(), "Impostor")) impostor_window = *found;
            return impostor_window != 0 && windows->viewable(impostor_window);
        },
        20s));
    const auto desktop = X11OverlayDesktop::connect(display.name().c_str());
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->process_id(impostor_window), static_cast<std::uint32_t>(impostor.pid()));
    EXPECT_EQ(desktop->process_id(window), static_cast<std::uint32_t>(game->pid()));

    ASSERT_NO_FATAL_FAILURE(start_thread());
    windows->activate(window);
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
    windows->activate(impostor_window);
    // Waiting until the impostor is in the foreground first ties the missing target to the
    // impostor and not to a passing state with no active window.
    ASSERT_TRUE(eventually([&] { return desktop->foreground_window() == impostor_window; }, 10s));
    ASSERT_TRUE(eventually([&] { return no_target(); }, 10s));
    // Hidden for a while, not just between two looks.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(no_target());
    EXPECT_EQ(state->tracked_window.load(), 0u);
    windows->activate(window);
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
}

TEST_F(VoiceOverlayEventsDisplay, WithoutADisplayTheConnectionFails) {
    // The fixture's display is running, so the null result comes from the name, which lacks a
    // display number.
    EXPECT_EQ(X11OverlayDesktop::connect(":"), nullptr);
}

TEST_F(VoiceOverlayEventsDisplay, FollowsTheGameThroughMovesMinimisingAndUnmapping) {
    ASSERT_NO_FATAL_FAILURE(start_thread());
    // Checked without polling: the thread id must be published before the start is reported.
    EXPECT_NE(state->events_thread_id.load(), 0u);
    windows->activate(window);
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
    EXPECT_EQ(state->tracked_window.load(), window);
    {
        // target_is_game_area has released the lock by now, so it is taken again for reading the
        // target directly.
        std::lock_guard lock(state->producer_lock);
        EXPECT_EQ(state->target->game_id, game_id);
    }

    // Taken before the move, so that only hides caused afterwards count.
    const int hides = port->hides.load();
    state->overlay_window = 0x7fffff;  // so that hides reach the port
    xdotool("windowmove " + id() + " 300 200");
    ASSERT_TRUE(eventually([&] { return port->hides.load() > hides; }, 10s));
    // The window was placed near x 100, so the old position cannot pass. The comparison is not
    // exact because a window frame may shift the client area.
    ASSERT_TRUE(eventually([&] { return target_is_game_area() && target()->x >= 300; }, 10s));

    xdotool("windowminimize " + id());
    ASSERT_TRUE(eventually([&] { return no_target(); }, 10s));
    xdotool("windowactivate " + id());
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));

    xdotool("windowunmap " + id());
    ASSERT_TRUE(eventually([&] { return no_target(); }, 10s));
    xdotool("windowmap " + id());
    // Mapping does not promise activation, so the window is activated explicitly.
    xdotool("windowactivate " + id());
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
}

TEST_F(VoiceOverlayEventsDisplay, AnotherDesktopHidesTheGameUntilItIsCurrentAndActiveAgain) {
    ASSERT_NO_FATAL_FAILURE(start_thread());
    windows->activate(window);
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));

    // Desktops count from 0. Here the window leaves while desktop 0 stays current; further down
    // the window stays and the current desktop changes.
    xdotool("set_desktop_for_window " + id() + " 1");
    ASSERT_TRUE(eventually([&] { return no_target(); }, 10s));
    xdotool("set_desktop_for_window " + id() + " 0");
    xdotool("windowactivate " + id());
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));

    xdotool("set_desktop 1");
    ASSERT_TRUE(eventually([&] { return no_target(); }, 10s));
    xdotool("set_desktop 0");
    xdotool("windowactivate " + id());
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
}

// RandR's monitors: the one sharing the most of the client area, whole (not its work area).
TEST(VoiceOverlayEventsTwoMonitors, TheMonitorIsTheOneSharingTheMostOfTheClientArea) {
    TwoMonitorDisplay display;
    ASSERT_EQ(display.failure(), "");
    X11Windows windows(display.name());
    ASSERT_TRUE(eventually([&] { return windows.window_manager_ready(); }, 10s));
    ChildProcess::Options options;
    options.env = display_environment(display.name());
    ChildProcess game({QUORVALEN_FAKE_GAME, kTitle, "100", "100", "400", "300"}, options);
    ::Window window = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (const auto found = windows.find(game.pid(), kTitle)) window = *found;
            return window != 0 && windows.viewable(window);
        },
        20s));
    const auto desktop = X11OverlayDesktop::connect(display.name().c_str());
    ASSERT_TRUE(desktop);
    // The two areas meet at x 1280 and differ in size, so a mixed-up answer cannot pass.
    const ScreenRect left{0, 0, 1280, 1024};
    const ScreenRect right{1280, 0, 1024, 768};
    EXPECT_EQ(desktop->monitor_area(window), left);

    // Suits only moves to the right: for a move to the left, the wait for x to reach the new value
    // would be satisfied at once by the old position.
    const auto place = [&](int x, int y) {
        const std::string command = "DISPLAY=" + display.name() + " xdotool windowmove " + std::to_string(window) +
                                    " " + std::to_string(x) + " " + std::to_string(y) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(eventually(
            [&] {
                const auto client = desktop->client_area(window);
                return client && client->x >= x;
            },
            10s));
    };
    // Mostly on the right one, though it starts on the left one.
    ASSERT_NO_FATAL_FAILURE(place(1200, 100));
    // At x 1200 a client 400 wide reaches 1600: 80 columns lie on the left monitor and 320 on the
    // right.
    EXPECT_EQ(desktop->monitor_area(window), right);
    const auto client = desktop->client_area(window);
    ASSERT_TRUE(client);
    // Clipped at the monitor's left edge: with the client at x 1200 the width is 1200 + 400 - 1280
    // = 320. The height stays 300 because the client ends above 768.
    EXPECT_EQ(visible_target_area(*client, right), (ScreenRect{1280, client->y, client->x + 400 - 1280, 300}));
}

// Voluntary context switches of one thread of this process.
std::optional<long> voluntary_switches(std::uint32_t thread_id) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread_id) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching at position 0 passes over the nonvoluntary line, which contains the same text.
        // The prefix is 24 characters long and stol skips the blank after it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return std::nullopt;
}

TEST_F(VoiceOverlayEventsDisplay, AnIdleThreadDoesNotWakeAndTheStopEndsItSilently) {
    ASSERT_NO_FATAL_FAILURE(start_thread());
    windows->activate(window);
    ASSERT_TRUE(eventually([&] { return target_is_game_area(); }, 10s));
    // Saved now because the id is reset to 0 when the thread stops.
    const auto thread_id = state->events_thread_id.load();
    std::this_thread::sleep_for(500ms);
    const auto before = voluntary_switches(thread_id);
    // Without this check, two failed reads would compare equal and the test would pass without
    // measuring anything.
    ASSERT_TRUE(before);
    std::this_thread::sleep_for(2s);
    // A blocked thread gains no voluntary switches, while one polling with a short timeout would
    // add one at each sleep.
    EXPECT_EQ(voluntary_switches(thread_id), before);

    stop_overlay_window_thread(*managed);
    EXPECT_EQ(state->events_thread_id.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::nullopt);
    EXPECT_FALSE(state->failed.load());
}

}  // namespace
}  // namespace quorvalen::e2e
