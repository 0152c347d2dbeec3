// What the overlay costs while a call goes on over a game: the scene of the overlay benchmarks
// (a call of three, one speaking, the overlay shown over a stand-in game), the CPU time of the
// program and every process it started (the web engine's) with the overlay shown, against the same
// with another window active and the overlay hidden. Once the call has begun the page is parked on
// a step that never ends, so it asks the test server for nothing more. Shown and hidden take turns,
// two windows of 30 s each, so that the load of a shared machine falls on both alike. Prints both
// as a share of one core, and their difference.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "overlay_call_scene.hpp"
#include "tree_cpu_share.hpp"

// Last: Xlib defines Status, which the program's own headers use as a name.
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;

constexpr const char* kName = "bench_overlay_idle";
constexpr int kRounds = 2;
constexpr auto kWindow = 30s;
// After a switch: the overlay page's render of the new state and the fade of idle rows.
constexpr auto kSettle = 10s;

}  // namespace

int main() {
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure(kName, {"no private network namespace"});
    OverlayCallScene scene;
    if (const auto failed = scene.start()) return report_failure(kName, *failed);
    const auto report = [&](const char* what) { return report_failure(kName, {what, scene.log()}); };
    scene.road().queue("await new Promise(() => {});");

    const auto switch_to = [&](std::uint32_t window, bool overlay_shown) {
        scene.windows().activate(window);
        if (!eventually([&] { return scene.overlay_viewable() == overlay_shown; }, 10s)) return false;
        std::this_thread::sleep_for(kSettle);
        return true;
    };
    CpuShare shown;
    CpuShare hidden;
    std::this_thread::sleep_for(kSettle);
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0 && !switch_to(scene.game_window(), true)) return report("the overlay did not show over the game");
        if (!scene.overlay_viewable()) return report("the overlay hid by itself");
        shown.add(measure_tree(scene.program().pid(), kWindow));
        if (!switch_to(scene.other_window(), false)) return report("the overlay did not hide over the other window");
        hidden.add(measure_tree(scene.program().pid(), kWindow));
        if (scene.overlay_viewable()) return report("the overlay showed by itself");
    }
    print_share("overlay shown over the game", shown);
    print_share("overlay hidden", hidden);
    std::printf("overlay_idle: call of three, one speaking; program and engine shown %.2f %% of one core, hidden %.2f "
                "%%, shown - hidden %.2f %%\n",
                shown.total, hidden.total, shown.total - hidden.total);

    scene.program().signal(SIGTERM);
    if (scene.program().wait(std::chrono::steady_clock::now() + 30s) != std::optional<int>(0)) {
        return report("the program did not end with code 0 after SIGTERM");
    }
    return 0;
}
