#include "voice_overlay/foreground_tracker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "harness/case_name.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/fake_foreground_probe.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_native_state.hpp"

namespace quorvalen {
namespace {

using testing::FakeForegroundProbe;
using testing::FakeOverlayPort;
using testing::TempDir;
using testing::TestShell;

constexpr std::uint64_t kGame = 0x1200001;
constexpr std::uint32_t kGamePid = 4242;

// One game window, partly left of its monitor, in front; its process plays "manual:1".
class VoiceOverlayPlacementTracker : public ::testing::Test {
protected:
    VoiceOverlayPlacementTracker() {
        probe.foreground = kGame;
        auto& game = probe.windows[kGame];
        game.process_id = kGamePid;
        game.client = ScreenRect{-100, 50, 1920, 1080};
        game.monitor = ScreenRect{0, 0, 1920, 1080};
        state->target_stale = true;
    }

    std::uint64_t track() { return track_foreground_window(*state, probe, find_game); }

    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
    FakeForegroundProbe probe;
    std::shared_ptr<const std::string> game_id = std::make_shared<const std::string>("manual:1");
    RunningGameFinder find_game = [this](std::uint32_t pid) {
        return pid == kGamePid ? game_id : std::shared_ptr<const std::string>();
    };
};

TEST_F(VoiceOverlayPlacementTracker, StoresThePartOfTheClientAreaOnItsMonitorAndSchedulesAPlacement) {
    EXPECT_EQ(track(), kGame);
    ASSERT_TRUE(state->target.has_value());
    EXPECT_EQ(state->target->game_id, game_id);
    EXPECT_EQ(state->target->window, kGame);
    EXPECT_EQ((ScreenRect{state->target->x, state->target->y, state->target->width, state->target->height}),
              (ScreenRect{0, 50, 1820, 1030}));
    EXPECT_EQ(state->tracked_window.load(), kGame);
    EXPECT_FALSE(state->target_stale.load());
    EXPECT_EQ(port->placements.load(), 1);
    // The active window is read again after everything else.
    EXPECT_EQ(probe.foreground_reads, 2);
}

struct Check {
    const char* what;
    std::function<void(FakeForegroundProbe&, RunningGameFinder&)> apply;
};
void PrintTo(const Check& row, std::ostream* out) { *out << row.what; }


class VoiceOverlayPlacementTrackerCheck : public VoiceOverlayPlacementTracker,
                                          public ::testing::WithParamInterface<Check> {};

TEST_P(VoiceOverlayPlacementTrackerCheck, FailingAloneGivesNoTarget) {
    track();
    ASSERT_TRUE(state->target.has_value());
    const std::weak_ptr<const std::string> held = game_id;
    GetParam().apply(probe, find_game);
    game_id.reset();
    state->target_stale = true;
    probe.foreground_reads = 0;
    track();
    EXPECT_FALSE(state->target.has_value()) << GetParam().what;
    EXPECT_EQ(state->tracked_window.load(), 0u) << GetParam().what;
    EXPECT_FALSE(state->target_stale.load()) << GetParam().what;
    // The previous target's identity is let go.
    EXPECT_TRUE(held.expired()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    EachOfTheThirteen, VoiceOverlayPlacementTrackerCheck,
    ::testing::Values(
        Check{"no active window", [](auto& p, auto&) { p.foreground = 0; }},
        Check{"not a managed top-level window", [](auto& p, auto&) { p.windows[kGame].top_level = false; }},
        Check{"not viewable", [](auto& p, auto&) { p.windows[kGame].visible = false; }},
        Check{"minimised", [](auto& p, auto&) { p.windows[kGame].iconic = true; }},
        Check{"on another desktop", [](auto& p, auto&) { p.windows[kGame].cloaked = true; }},
        Check{"desktop unknown", [](auto& p, auto&) { p.windows[kGame].cloaked = std::nullopt; }},
        Check{"no process", [](auto& p, auto&) { p.windows[kGame].process_id.reset(); }},
        Check{"process 0", [](auto& p, auto&) { p.windows[kGame].process_id = 0; }},
        Check{"game activity not there", [](auto&, auto& f) { f = nullptr; }},
        Check{"not a running game",
              [](auto&, auto& f) { f = [](std::uint32_t) { return std::shared_ptr<const std::string>(); }; }},
        Check{"no client area", [](auto& p, auto&) { p.windows[kGame].client.reset(); }},
        Check{"on no monitor", [](auto& p, auto&) { p.windows[kGame].monitor.reset(); }},
        Check{"edges past INT32_MAX",
              [](auto& p, auto&) {
                  p.windows[kGame].client = ScreenRect{INT_MAX - 10, 0, 100, 100};
                  p.windows[kGame].monitor = ScreenRect{INT_MAX - 100, 0, 50, 100};
              }},
        Check{"31 pixels on the monitor", [](auto& p, auto&) { p.windows[kGame].client = ScreenRect{1889, 0, 400, 400}; }},
        Check{"focus moved during the look", [](auto& p, auto&) { p.foreground_after_first = 0x1400001; }}),
    [](const auto& row) { return testing::case_name(row.param.what); });

TEST_F(VoiceOverlayPlacementTracker, WhileADesktopSwitchIsUnderWayItDoesNotLook) {
    state->switching = true;
    EXPECT_EQ(track(), 0u);
    EXPECT_FALSE(state->target.has_value());
    EXPECT_EQ(probe.foreground_reads, 0);
    EXPECT_FALSE(state->target_stale.load());
}

TEST_F(VoiceOverlayPlacementTracker, PublishesTheTrackedWindowBeforeTakingTheLock) {
    std::thread tracker;
    {
        std::lock_guard lock(state->producer_lock);
        tracker = std::thread([&] { track(); });
        while (state->tracked_window.load() != kGame) std::this_thread::yield();
        EXPECT_FALSE(state->target.has_value());
        EXPECT_TRUE(state->target_stale.load());
    }
    tracker.join();
    EXPECT_TRUE(state->target.has_value());
    EXPECT_FALSE(state->target_stale.load());
}

}  // namespace
}  // namespace quorvalen
