/*
 * Tests how the voice overlay reacts to desktop window events, at three levels: the table of
 * decisions per event, the whole events thread, and the event handler called directly. The thread
 * tests hand a fake desktop to a real thread, push events into it and read the results back from
 * the shared native state and the fake port. The handler tests start no thread and look only at
 * flags, hides and posts. State that the thread also reads is prepared before the start, changed
 * under the desktop's lock or held in atomics, and plain fields are read after a join.
 */
#include "voice_overlay/overlay_events_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <thread>

#include "harness/case_name.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/fake_overlay_desktop.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {
namespace {

using testing::FakeOverlayDesktop;
using testing::FakeOverlayPort;
using testing::TempDir;
using testing::TestShell;
using Kind = DesktopEventKind;

constexpr std::uint64_t kGame = 0x1200001;
constexpr std::uint64_t kOther = 0x1400001;
constexpr std::uint64_t kOverlay = 0x3c00005;
constexpr std::uint32_t kGamePid = 4242;

// One row of the decision table. A window id of 0 in tracked or last_active means there is no such
// window.
struct ActionCase {
    const char* what;
    DesktopEvent event;
    std::uint64_t tracked;
    std::uint64_t last_active;
    OverlayEventAction expected;
};
// GoogleTest finds this by argument-dependent lookup, so a failing row prints its description
// instead of its raw bytes.
void PrintTo(const ActionCase& row, std::ostream* out) { *out << row.what; }


class VoiceOverlayEventsAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(VoiceOverlayEventsAction, FollowsTheTable) {
    const auto& c = GetParam();
    EXPECT_EQ(overlay_event_action(c.event, c.tracked, c.last_active), c.expected) << c.what;
}

// Both leave the switching flag as it was and differ only in whether the event is acted on.
constexpr OverlayEventAction kTake{SwitchingChange::Keep, true};
constexpr OverlayEventAction kIgnore{SwitchingChange::Keep, false};

// A window event counts when its window is the tracked or the last active one. A move of kOther is
// taken with last_active kOther, but its state change is ignored when both ids are kGame. In the
// row with window 0 all three ids are equal, yet the event must be ignored, so plain equality is
// not enough.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceOverlayEventsAction,
    ::testing::Values(
        ActionCase{"active change, any window", {Kind::ActiveWindowChanged, 0}, kGame, kGame,
                   {SwitchingChange::Clear, true}},
        ActionCase{"active change with nothing tracked", {Kind::ActiveWindowChanged, 0}, 0, 0,
                   {SwitchingChange::Clear, true}},
        ActionCase{"desktop switch", {Kind::DesktopSwitched, 0}, 0, 0, {SwitchingChange::Set, true}},
        ActionCase{"tracked window moved", {Kind::WindowMoved, kGame}, kGame, kOther, kTake},
        ActionCase{"active window moved", {Kind::WindowMoved, kOther}, kGame, kOther, kTake},
        ActionCase{"another window moved", {Kind::WindowMoved, 0x1600001}, kGame, kOther, kIgnore},
        ActionCase{"tracked window minimised", {Kind::WindowStateChanged, kGame}, kGame, 0, kTake},
        ActionCase{"tracked window unmapped", {Kind::WindowHidden, kGame}, kGame, kGame, kTake},
        ActionCase{"active window mapped", {Kind::WindowShown, kOther}, 0, kOther, kTake},
        ActionCase{"tracked window destroyed", {Kind::WindowDestroyed, kGame}, kGame, kGame, kTake},
        ActionCase{"window 0 while nothing is tracked", {Kind::WindowMoved, 0}, 0, 0, kIgnore},
        ActionCase{"another window's state", {Kind::WindowStateChanged, kOther}, kGame, kGame, kIgnore}),
    [](const auto& row) { return testing::case_name(row.param.what); });

class VoiceOverlayEvents : public ::testing::Test {
protected:
    // Makes the first look succeed: the foreground is kGame, its process is 4242, and the finder
    // in start() maps that id to a game. No thread exists yet, so the probe is filled without its
    // lock.
    VoiceOverlayEvents() {
        state->overlay_window = kOverlay;
        auto& game = desktop->probe.windows[kGame];
        game.process_id = kGamePid;
        game.client = ScreenRect{0, 0, 800, 600};
        game.monitor = ScreenRect{0, 0, 1920, 1080};
        desktop->probe.foreground = kGame;
    }
    // Ends the thread for tests that leave it running, because destroying a joinable std::thread
    // terminates the program. The tracker is cleared first, since it is installed outside the
    // fixture and would carry over into the next test.
    ~VoiceOverlayEvents() override {
        install_overlay_event_tracker(nullptr);
        if (thread.joinable()) {
            state->stopped = true;
            (void)state->events_queue.post();
            thread.join();
        }
    }

    // Starts the thread on the fake desktop; returns its start report.
    bool start(bool connects = true) {
        // The future is taken before the promise moves into the thread. The get() at the end then
        // blocks until the thread has reported, so a test continues only once the outcome of the
        // connection is known.
        std::promise<bool> started;
        auto report = started.get_future();
        OverlayDesktopConnector connect = [this, connects]() -> std::unique_ptr<OverlayDesktop> {
            if (connect_throws) throw std::runtime_error("no display");
            if (!connects) return nullptr;
            // Ownership goes to the thread, so a fixture can connect only once. The raw desktop
            // pointer stays for the test, to be used while the thread still holds the object.
            return std::move(owned);
        };
        RunningGameFinder find_game = [this](std::uint32_t pid) {
            if (lookup_throws.load()) throw std::runtime_error("directory iterator cannot advance");
            // An unknown process yields an empty pointer, which stands for no game.
            return pid == kGamePid ? game_id : std::shared_ptr<const std::string>();
        };
        thread = std::thread(run_overlay_window_events,
                             OverlayEventsStart{state, std::move(connect), std::move(find_game), std::move(started)});
        return report.get();
    }

    // Waits until the thread has looked at the foreground this many times.
    void wait_for_looks(std::size_t looks) {
        // Looks are counted from the start of the thread, so a test waiting for a second look
        // passes 2. The deadline turns a missing look into a failure instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (desktop->follows().size() < looks && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(desktop->follows().size(), looks);
    }

    void stop_and_join() {
        // The flag is set before the post, so that the thread finds it set when the post wakes it.
        state->stopped = true;
        (void)state->events_queue.post();
        thread.join();
    }

    // Declaration order matters from here on: the shell needs the directory, the port needs the
    // shell, the state needs both, and desktop is read from owned.
    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
    std::unique_ptr<FakeOverlayDesktop> owned = std::make_unique<FakeOverlayDesktop>();
    FakeOverlayDesktop* desktop = owned.get();
    std::shared_ptr<const std::string> game_id = std::make_shared<const std::string>("manual:1");
    // What inspecting the foreground's process or connecting throws, as a hostile process or
    // server could make it.
    std::atomic<bool> lookup_throws{false};
    // A plain bool is enough because it is set before the thread is created, whereas lookup_throws
    // changes while the thread runs.
    bool connect_throws = false;
    std::thread thread;
};

TEST_F(VoiceOverlayEvents, ReportsItsStartLooksOnceAndFollowsTheGame) {
    ASSERT_TRUE(start());
    wait_for_looks(1);
    // A nonzero id marks a running thread, and the thread resets it to 0 as it ends.
    EXPECT_NE(state->events_thread_id.load(), 0u);
    EXPECT_EQ(desktop->follows()[0], std::make_pair(kGame, kGame));
    EXPECT_EQ(state->tracked_window.load(), kGame);
    stop_and_join();
    EXPECT_EQ(state->events_thread_id.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::nullopt);
}

TEST_F(VoiceOverlayEvents, AFailedConnectionReportsFalseAndRecordsNothing) {
    EXPECT_FALSE(start(false));
    // No stop is requested, since the thread has to end by itself after the failed connection.
    thread.join();
    EXPECT_EQ(state->events_thread_id.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::nullopt);
    EXPECT_FALSE(state->failed.load());
}

TEST_F(VoiceOverlayEvents, AMoveOfTheGameHidesAtOnceAndTheWakeLooksAgain) {
    ASSERT_TRUE(start());
    wait_for_looks(1);
    // Taken as a baseline because the first look may already have hidden the overlay.
    const int hides = port->hides.load();
    {
        // The running thread reads the probe too, so the new position is written under the lock.
        auto lock = desktop->lock();
        desktop->probe.windows[kGame].client = ScreenRect{100, 100, 800, 600};
    }
    desktop->push({Kind::WindowMoved, kGame});
    wait_for_looks(2);
    EXPECT_GT(port->hides.load(), hides);
    stop_and_join();
    // The target is read only after the join, which orders the thread's writes before this read.
    // Its x of 100 comes from the moved client area, which proves that the second look used the
    // new position.
    ASSERT_TRUE(state->target.has_value());
    EXPECT_EQ(state->target->x, 100);
    EXPECT_FALSE(state->target_stale.load());
}

TEST_F(VoiceOverlayEvents, NeverFollowsTheOverlaysOwnWindow) {
    desktop->probe.foreground = kOverlay;
    ASSERT_TRUE(start());
    wait_for_looks(1);
    EXPECT_EQ(desktop->follows()[0], std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST_F(VoiceOverlayEvents, ABrokenConnectionIsTheOverlaysFailure) {
    ASSERT_TRUE(start());
    wait_for_looks(1);
    desktop->break_connection();
    // Joining without a stop proves that the lost connection alone ends the thread.
    thread.join();
    EXPECT_EQ(last_overlay_error(*state), std::string(kOverlayEventsStopped));
    EXPECT_TRUE(state->failed.load());
    EXPECT_EQ(state->events_thread_id.load(), 0u);
}

TEST_F(VoiceOverlayEvents, ALookThatThrowsEndsOnlyTheThreadAsTheOverlaysFailure) {
    ASSERT_TRUE(start());
    wait_for_looks(1);
    // Set only after the first look has succeeded, so the exception comes from the look that the
    // next event triggers.
    lookup_throws = true;
    ::testing::internal::CaptureStderr();
    desktop->push({Kind::ActiveWindowChanged, 0});
    thread.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvalen: the thread voice-overlay-events ended on an error: directory iterator cannot advance\n");
    EXPECT_EQ(last_overlay_error(*state), std::string(kOverlayEventsStopped));
    EXPECT_TRUE(state->failed.load());
    EXPECT_EQ(state->events_thread_id.load(), 0u);
}

TEST_F(VoiceOverlayEvents, AConnectionThatThrowsReportsFalse) {
    connect_throws = true;
    ::testing::internal::CaptureStderr();
    // An exception while connecting must still fulfil the promise with false, just like a
    // connector that returns null.
    EXPECT_FALSE(start());
    thread.join();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(state->events_thread_id.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::nullopt);
}

TEST_F(VoiceOverlayEvents, TheStopEndsTheThreadSilentlyThroughTheManagedState) {
    auto managed = std::make_shared<VoiceOverlayState>(state);
    ASSERT_TRUE(start());
    wait_for_looks(1);
    {
        std::lock_guard lock(managed->events_thread_lock);
        // After the move the fixture's thread is no longer joinable, so its destructor leaves the
        // stopping to the managed state.
        managed->events_thread = std::move(thread);
    }
    stop_overlay_window_thread(*managed);
    EXPECT_EQ(state->events_thread_id.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::nullopt);
}

// The handling on the calling thread, as the events thread runs it.
class VoiceOverlayEventsHandling : public VoiceOverlayEvents {
protected:
    VoiceOverlayEventsHandling() {
        // Any nonzero id will do to pose as a running thread. The stale flag starts false so that
        // a test can see an event raise it.
        state->events_thread_id = 1234;
        state->tracked_window = kGame;
        state->target_stale = false;
        install_overlay_event_tracker(state);
    }
};

TEST_F(VoiceOverlayEventsHandling, ABurstOfMovesWhileAWakeIsQueuedPostsOneWake) {
    // Each of the 20 moves hides the overlay, but only the first posts, because wake_pending stays
    // set until the wake is handled.
    for (int i = 0; i < 20; ++i) on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    EXPECT_EQ(port->posts().size(), 1u);
    EXPECT_EQ(port->hides.load(), 20);
    EXPECT_TRUE(state->target_stale.load());
    EXPECT_EQ(state->events_queue.take(), 1u);
}

TEST_F(VoiceOverlayEventsHandling, AFailedPostLetsTheNextEventTryAgain) {
    port->fail_posts = true;
    on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    // If the flag stayed set after a failed post, later events would assume a wake was queued and
    // would never post one.
    EXPECT_FALSE(state->wake_pending.load());
    port->fail_posts = false;
    on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    EXPECT_TRUE(state->wake_pending.load());
    // The fake port records the failed attempt as well, hence 2.
    EXPECT_EQ(port->posts().size(), 2u);
}

TEST_F(VoiceOverlayEventsHandling, ADesktopSwitchKeepsSwitchingUntilTheNextActiveChange) {
    on_overlay_window_event({Kind::DesktopSwitched, 0}, kGame);
    EXPECT_TRUE(state->switching.load());
    // Moving and showing the game are both acted on, yet neither may end the switch.
    on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    on_overlay_window_event({Kind::WindowShown, kGame}, kGame);
    EXPECT_TRUE(state->switching.load());
    on_overlay_window_event({Kind::ActiveWindowChanged, 0}, kGame);
    EXPECT_FALSE(state->switching.load());
}

TEST_F(VoiceOverlayEventsHandling, OtherWindowsAndEventsAfterTheStopAreIgnored) {
    on_overlay_window_event({Kind::WindowMoved, kOther}, kGame);
    EXPECT_FALSE(state->target_stale.load());
    EXPECT_EQ(port->hides.load(), 0);

    // Once stopped is set, even a desktop switch, which is otherwise always taken, must leave no
    // trace.
    state->stopped = true;
    on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    on_overlay_window_event({Kind::DesktopSwitched, 0}, kGame);
    EXPECT_FALSE(state->target_stale.load());
    EXPECT_FALSE(state->switching.load());
    EXPECT_TRUE(port->posts().empty());
    // Lifted again so that the last check depends on the removed tracker alone and not on the stop
    // flag.
    state->stopped = false;

    // Nor does anything reach a record that is no longer installed.
    install_overlay_event_tracker(nullptr);
    on_overlay_window_event({Kind::WindowMoved, kGame}, kGame);
    EXPECT_FALSE(state->target_stale.load());
}

}  // namespace
}  // namespace quorvalen
