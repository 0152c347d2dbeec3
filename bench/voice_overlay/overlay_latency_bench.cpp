// How soon the overlay follows the active window. The real program runs on a virtual display with
// openbox and xcompmgr; the regional application's page begins a call with three participants;
// a stand-in game and another window take turns as the active window, 50 times each way. A
// watcher connection of its own times the overlay's unmap from the first _NET_ACTIVE_WINDOW change
// away from the game, and its map from the change that names the game, against the median of
// 2,000 GetInputFocus round trips on the same connection in the same run.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "overlay_call_scene.hpp"
#include "overlay_latency_watcher.hpp"

// Last: Xlib defines Status, which the program's own headers use as a name.
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;

constexpr int kSwitches = 50;
constexpr int kRoundTrips = 2000;
// Lets the program finish what a switch started (the render state sent to the overlay page)
// before the next one, so each switch meets a settled program.
constexpr auto kSettle = 150ms;
// Bounds only: a hide takes about a millisecond, a show a few.
constexpr auto kFollowLimit = 3s;

double quantile(std::vector<double> values, double q) {
    std::ranges::sort(values);
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void print_span(const char* name, const std::vector<double>& microseconds, double round_trip) {
    const double median = quantile(microseconds, 0.5);
    std::printf("%-10s median %8.3f ms  p90 %8.3f ms  median / round trip %6.1f  (%zu samples)\n", name,
                median / 1000.0, quantile(microseconds, 0.9) / 1000.0, median / round_trip, microseconds.size());
}

}  // namespace

int main() {
    constexpr const char* kName = "bench_overlay_latency";
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure(kName, {"no private network namespace"});
    OverlayCallScene scene;
    if (const auto failed = scene.start()) return report_failure(kName, *failed);
    auto& windows = scene.windows();
    const ::Window game_window = scene.game_window();
    const ::Window other_window = scene.other_window();
    const ::Window overlay = scene.overlay();
    const auto log = scene.log();
    const auto report = [&](const char* what) { return report_failure(kName, {what, log}); };

    OverlayLatencyWatcher watcher(scene.display_name());
    if (!watcher.connected()) return report("the watcher could not connect");
    watcher.watch(static_cast<std::uint32_t>(overlay));

    std::vector<double> hidden;
    std::vector<double> shown;
    int untimed = 0;
    int unprompted = 0;
    // One switch; what went wrong, or nothing.
    const auto measure = [&](::Window target, OverlayChange change, std::vector<double>& into) -> const char* {
        const bool shown_after = change == OverlayChange::Shown;
        std::this_thread::sleep_for(kSettle);
        // Only what the switch causes is timed: an overlay that hid or showed by itself meanwhile
        // is waited for and counted apart.
        if (windows.viewable(overlay) == shown_after) {
            ++unprompted;
            if (!eventually([&] { return windows.viewable(overlay) != shown_after; }, kFollowLimit)) {
                return shown_after ? "the overlay showed over the other window" : "the overlay hid over the game";
            }
        }
        if (const auto span = watcher.switch_to(static_cast<std::uint32_t>(target), change, kFollowLimit)) {
            into.push_back(span->count());
            return nullptr;
        }
        ++untimed;
        // A late map or unmap must not be taken for the next switch's.
        if (eventually([&] { return windows.viewable(overlay) == shown_after; }, kFollowLimit)) return nullptr;
        return shown_after ? "the overlay did not show over the game" : "the overlay did not hide";
    };
    for (int i = 0; i < kSwitches; ++i) {
        const char* error = measure(other_window, OverlayChange::Hidden, hidden);
        if (error == nullptr) error = measure(game_window, OverlayChange::Shown, shown);
        if (error != nullptr) return report(error);
    }
    std::vector<double> round_trips;
    round_trips.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) round_trips.push_back(watcher.round_trip().count());

    if (hidden.empty() || shown.empty()) return report("no switch was timed");
    const double round_trip = quantile(round_trips, 0.5);
    std::printf("overlay_latency: %d switches each way between a game and another window; %d not timed, %d times "
                "the overlay had changed by itself before a switch\n",
                kSwitches, untimed, unprompted);
    std::printf("%-10s median %8.1f us  p90 %8.1f us  (%d GetInputFocus)\n", "round trip", round_trip,
                quantile(round_trips, 0.9), kRoundTrips);
    print_span("hidden", hidden, round_trip);
    print_span("shown", shown, round_trip);

    scene.program().signal(SIGTERM);
    if (scene.program().wait(std::chrono::steady_clock::now() + 30s) != std::optional<int>(0)) {
        return report("the program did not end with code 0 after SIGTERM");
    }
    return 0;
}
