// What one look at the foreground costs: a stand-in game window active on a virtual display with
// a window manager, the real X11 connection, and the running-game lookup against a 20-entry list.
// Prints the median time of one track_foreground_window against the median GetInputFocus round
// trip on the same connection in the same run; the ratio is about the round trips a look costs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "game_activity/running_game_list.hpp"
#include "game_activity/shared_cells.hpp"
#include "platform/proc_process_table.hpp"
#include "platform/x11_overlay_desktop.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/foreground_tracker.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/running_game_lookup.hpp"
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace std::chrono_literals;

constexpr int kRuns = 500;
constexpr std::size_t kListEntries = 20;

template <class F>
double median_microseconds(F run) {
    std::vector<double> times;
    times.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::ranges::nth_element(times, times.begin() + kRuns / 2);
    return times[kRuns / 2];
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_overlay_track: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    VirtualDisplay display;
    if (!display.ready()) return fail("Xvfb did not start");
    X11Windows windows(display.name());
    ChildProcess::Options options;
    options.env = display_environment(display.name());
    ChildProcess game({QUORVALEN_FAKE_GAME, "Fake game", "100", "100", "800", "600"}, options);
    ::Window window = 0;
    if (!game.started() || !eventually(
                               [&] {
                                   if (const auto found = windows.find(game.pid(), "Fake game")) window = *found;
                                   return window != 0 && windows.viewable(window);
                               },
                               20s)) {
        return fail("the stand-in game did not show");
    }
    windows.activate(window);

    const auto desktop = X11OverlayDesktop::connect(display.name().c_str());
    if (!desktop) return fail("no X11 connection");
    if (!eventually([&] { return desktop->foreground_window() == window; }, 10s)) return fail("the game is not active");

    // Nineteen other games, and the stand-in last, so the lookup walks the whole list.
    const auto& processes = ProcProcessTable::live();
    const auto inspected = processes.inspect_process(static_cast<std::uint32_t>(game.pid()));
    if (!inspected) return fail("the stand-in game cannot be inspected");
    game_activity::ServiceStopFlag stop;
    game_activity::RunningGameList games;
    for (std::size_t i = 0; i + 1 < kListEntries; ++i) {
        games.entries.push_back({"/games/other-" + std::to_string(i) + ".exe", "other.exe", 1, 0,
                                 static_cast<std::uint32_t>(900000 + i),
                                 std::make_shared<const std::string>("manual:" + std::to_string(i + 10))});
    }
    games.entries.push_back({inspected->imagePath, inspected->executableName, inspected->creationTime,
                             inspected->startedAtMs, inspected->processId,
                             std::make_shared<const std::string>("manual:1")});
    const RunningGameFinder find_game = [&](std::uint32_t pid) {
        return find_running_game(stop, games, processes, pid);
    };

    testing::TempDir dir;
    testing::TestShell shell(dir.path());
    auto port = std::make_shared<testing::FakeOverlayPort>(shell);
    auto state = std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);

    track_foreground_window(*state, *desktop, find_game);
    if (!state->target) return fail("the look found no target");

    const double round_trip = median_microseconds([&] { desktop->round_trip(); });
    const double look = median_microseconds([&] { track_foreground_window(*state, *desktop, find_game); });
    const double round_trip_after = median_microseconds([&] { desktop->round_trip(); });
    const double yardstick = (round_trip + round_trip_after) / 2;
    std::printf("overlay_track: one look %.1f us, one round trip %.1f us, ratio %.1f (%zu-entry list, %d runs)\n",
                look, yardstick, look / yardstick, kListEntries, kRuns);
    return 0;
}
