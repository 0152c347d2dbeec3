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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "overlay_latency_watcher.hpp"
#include "program_environment.hpp"
#include "service_road.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"
#include "voice_overlay/overlay_texts.hpp"

// Xlib defines Status, which the program's own headers use as a name.
#include "overlay_x11_checks.hpp"
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kSwitches = 50;
constexpr int kRoundTrips = 2000;
// Lets the program finish what a switch started (the render state sent to the overlay page)
// before the next one, so each switch meets a settled program.
constexpr auto kSettle = 150ms;
// Bounds only: a hide takes about a millisecond, a show a few.
constexpr auto kFollowLimit = 3s;

const std::string kAppUrl = "https://" + std::string(deployment::host_regional_app) + "/";

// Begins a call and sends the participants: one speaking, one muted, one deafened; the default
// settings show all three.
constexpr const char* kBeginCall = R"JS(
  const begun = await shell.core.invoke('voice_overlay_begin', {callId: 'latency bench'});
  const person = (id, speaking, muted, deafened) =>
      ({id, name: 'Player ' + id, avatar: null, speaking, muted, deafened});
  await shell.core.invoke('voice_overlay_update', {snapshot: {lease: begun.lease, revision: 1, connected: true,
      participants: [person('1', true, false, false), person('2', false, true, false),
                     person('3', false, false, true)]}});
  return begun.lease;
)JS";

double quantile(std::vector<double> values, double q) {
    std::ranges::sort(values);
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

struct Failure {
    std::string what;
    fs::path log;
};

int report_failure(const Failure& failure) {
    std::fprintf(stderr, "bench_overlay_latency: %s\n", failure.what.c_str());
    if (!failure.log.empty()) {
        std::ifstream in(failure.log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "-- program output (last 4000 bytes) --\n%s\n",
                     text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
    }
    return 1;
}

std::unique_ptr<ChildProcess> start_window(const std::string& display, const fs::path& image, const std::string& title,
                                           int x, int y) {
    ChildProcess::Options options;
    options.env = display_environment(display);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{image.string(), title, std::to_string(x), std::to_string(y), "640", "480"}, options);
}

void print_span(const char* name, const std::vector<double>& microseconds, double round_trip) {
    const double median = quantile(microseconds, 0.5);
    std::printf("%-10s median %8.3f ms  p90 %8.3f ms  median / round trip %6.1f  (%zu samples)\n", name,
                median / 1000.0, quantile(microseconds, 0.9) / 1000.0, median / round_trip, microseconds.size());
}

}  // namespace

int main() {
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure({"no private network namespace"});
    VirtualDisplay display;
    if (!display.ready()) return report_failure({"Xvfb did not start"});
    const auto compositor = start_compositing_manager(display.name());
    if (!compositor) return report_failure({"xcompmgr did not start"});
    X11Windows windows(display.name());
    testing::TempDir home;
    ServiceRoad road;
    if (!road.ready()) return report_failure({"the service road did not start"});

    const fs::path log = home.path() / "program.log";
    ChildProcess::Options options;
    options.env = program_environment(display.name(), home.path(), road.write_settings(home.path()));
    options.stderr_file = log.string();
    ChildProcess program({QUORVALEN_PROGRAM}, options);
    if (!program.started()) return report_failure({"the program did not start"});

    if (!eventually([&] { return windows.window_manager_ready(); }, 10s)) {
        return report_failure({"the window manager did not start", log});
    }
    // The built-in catalog knows the game by this path.
    const fs::path game_image = home.path() / "Games" / "Stardew Valley" / "Stardew Valley.exe";
    fs::create_directories(game_image.parent_path());
    fs::copy_file(QUORVALEN_FAKE_GAME, game_image);
    const auto game = start_window(display.name(), game_image, "Stardew Valley", 100, 100);
    const auto other = start_window(display.name(), QUORVALEN_FAKE_GAME, "Other window", 860, 300);
    ::Window game_window = 0;
    ::Window other_window = 0;
    if (!eventually(
            [&] {
                if (game_window == 0) game_window = windows.find(game->pid(), "Stardew Valley").value_or(0);
                if (other_window == 0) other_window = windows.find(other->pid(), "Other window").value_or(0);
                return game_window != 0 && other_window != 0;
            },
            20s)) {
        return report_failure({"the game and the other window did not show", log});
    }

    const auto regional = [](const Json& href) {
        return href.is_string() && href.get<std::string>().starts_with(kAppUrl);
    };
    if (!road.wait_for_report("loaded", regional, 120s)) {
        return report_failure({"the regional application did not load", log});
    }
    const auto begun = road.run(kBeginCall, 30s);
    if (!begun || !begun->ok) {
        return report_failure({"the call did not begin: " + (begun ? begun->error : "no answer"), log});
    }

    ::Window overlay = 0;
    if (!eventually(
            [&] {
                overlay = find_override_redirect(windows.display(), kOverlayWindowTitle).value_or(0);
                return overlay != 0;
            },
            10s)) {
        return report_failure({"the program has no overlay window", log});
    }
    OverlayLatencyWatcher watcher(display.name());
    if (!watcher.connected()) return report_failure({"the watcher could not connect"});
    watcher.watch(static_cast<std::uint32_t>(overlay));
    // The detector's scan, every 5 s, has to find the game first.
    watcher.activate(static_cast<std::uint32_t>(game_window));
    if (!eventually([&] { return windows.viewable(overlay); }, 25s)) {
        return report_failure({"the overlay did not show over the game", log});
    }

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
        if (error != nullptr) return report_failure({error, log});
    }
    std::vector<double> round_trips;
    round_trips.reserve(kRoundTrips);
    for (int i = 0; i < kRoundTrips; ++i) round_trips.push_back(watcher.round_trip().count());

    if (hidden.empty() || shown.empty()) return report_failure({"no switch was timed", log});
    const double round_trip = quantile(round_trips, 0.5);
    std::printf("overlay_latency: %d switches each way between a game and another window; %d not timed, %d times "
                "the overlay had changed by itself before a switch\n",
                kSwitches, untimed, unprompted);
    std::printf("%-10s median %8.1f us  p90 %8.1f us  (%d GetInputFocus)\n", "round trip", round_trip,
                quantile(round_trips, 0.9), kRoundTrips);
    print_span("hidden", hidden, round_trip);
    print_span("shown", shown, round_trip);

    program.signal(SIGTERM);
    if (program.wait(std::chrono::steady_clock::now() + 30s) != std::optional<int>(0)) {
        return report_failure({"the program did not end with code 0 after SIGTERM", log});
    }
    return 0;
}
