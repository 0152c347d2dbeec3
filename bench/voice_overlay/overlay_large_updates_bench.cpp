// The largest overlay updates through the real bridge, as the application's page sends them: the
// real program (test hooks, on the service road, a virtual display with openbox and xcompmgr)
// showing the regional application in a call, with the overlay over a stand-in game. The page
// sends `voice_overlay_update` with 256 participants, each with the largest avatar the bound
// admits (a PNG data URL of 32,766 characters; about 8 MiB of state a time), 40 times a round,
// each awaited and followed by 100 ms, and times each call's round trip as the page sees it. The
// benchmark meanwhile sends the main window a _NET_WM_PING every 10 ms from an X connection of its
// own and times each answer, against the idle answers of the same run.
//
// - Fresh: three rounds of 40 updates. Goals: the UI thread's longest answer during a round is at
//   most its idle longest + 50 ms; each update's round trip is at most 200 ms at the median; the
//   program's RSS grows at most 32 MiB from the end of round 1 to the end of round 3.
// - Then rounds of other large calls (16 MiB of raw bytes and 16 MiB of small JSON objects to
//   `plugin:app|version`, 100 awaited emits of 1 MiB to a listening page), as many as the first
//   argument says (10 when none), and two more rounds of 40 updates, against the same goals.
// It also prints how long the UI thread ran and waited for a processor in each round. The
// program's pid is printed first, and 10 s of idle follow, so a profiler can be attached to its
// UI thread (perf record -t PID).
// Run: build/bench/voice_overlay/bench_overlay_large_updates [ROUNDS_OF_OTHER_CALLS]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay_call_scene.hpp"
#include "process_tree.hpp"
#include "wm_ping_watcher.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "bench_overlay_large_updates";
constexpr double kGoalOverIdleMs = 50;
constexpr double kGoalRoundTripMs = 200;
constexpr double kGoalRssMiB = 32;

// Made on the page before the clock runs: the avatars, and what the other large calls send.
constexpr const char* kPrepare = R"JS(
  const B = window.__bench = {};
  const avatar = (k, size) => {
    const bytes = new Uint8Array(size);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    for (let i = 8; i < bytes.length; i++) bytes[i] = (i * 131 + k) & 255;
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return 'data:image/png;base64,' + btoa(text);
  };
  // 24,558 bytes make the largest data URL an avatar may have: 32,766 characters.
  B.avatars = Array.from({length: 256}, (_, i) => avatar(i, 24558));
  B.raw = new Uint8Array(16 * 1024 * 1024);
  for (let i = 0; i < B.raw.length; i += 4096) B.raw[i] = i & 255;
  B.json = {big: Array.from({length: Math.floor((16 * 1024 * 1024 - 16) / 8)}, () => ({a: 1}))};
  B.atBound = 'p'.repeat(1024 * 1024 - 2);
  const begun = await shell.core.invoke('voice_overlay_begin', {callId: 'large updates bench'});
  B.lease = begun.lease;
  B.revision = 0;
  return B.avatars[0].length;
)JS";

// 40 updates, each a little different so that each reaches the overlay's page; each call's round
// trip in ms, and the size of the last update's arguments.
constexpr const char* kUpdateRound = R"JS(
  const B = window.__bench;
  const took = [];
  let bytes = 0;
  for (let n = 0; n < 40; n++) {
    const revision = ++B.revision;
    const participants = B.avatars.map((avatar, i) => ({id: 'user-' + i, name: 'Participant ' + i, avatar,
        speaking: (i + revision) % 3 === 0, muted: false, deafened: false}));
    const args = {snapshot: {lease: B.lease, revision, connected: true, participants}};
    if (n === 0) bytes = JSON.stringify(args).length;
    const started = performance.now();
    await shell.core.invoke('voice_overlay_update', args);
    took.push(performance.now() - started);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {took, bytes};
)JS";

// One round of other large calls.
constexpr const char* kOtherRound = R"JS(
  const B = window.__bench;
  if (!B.heard) {
    B.heard = {count: 0};
    await shell.event.listen('bench-other', () => { B.heard.count++; B.heard.arrived(); });
  }
  B.heard.count = 0;
  await shell.core.invoke('plugin:app|version', B.raw);
  await shell.core.invoke('plugin:app|version', B.json);
  for (let i = 0; i < 100; i++) {
    const arrived = new Promise((resolve) => { B.heard.arrived = resolve; });
    await shell.event.emit('bench-other', B.atBound);
    await arrived;
  }
  return B.heard.count;
)JS";

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

struct Round {
    double longest_ms = 0;
    double median_trip_ms = 0;
    double worst_trip_ms = 0;
    long rss_kib = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int other_rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure(kName, {"no private network namespace"});
    OverlayCallScene scene;
    if (const auto failed = scene.start()) return report_failure(kName, *failed);
    const auto report = [&](const std::string& what) { return report_failure(kName, {what, scene.log()}); };
    const pid_t program = scene.program().pid();
    auto pinger = std::make_unique<WmPingWatcher>(scene.display_name(), scene.main_window());
    if (!pinger->connected()) return report("no X connection for the pings");

    const auto step = [&](const std::string& javascript) { return scene.step(kName, javascript); };

    const auto prepared = step(kPrepare);
    if (!prepared || *prepared != 32766) return report("the page could not make what it sends");
    std::printf("%s: program pid %d\n", kName, static_cast<int>(program));
    std::fflush(stdout);
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(10s);
    const auto idle = ping_figures(pinger->samples(idle_start, Clock::now()));
    std::printf("main loop idle for 10 s: answer median %.2f ms, longest %.2f ms (%zu pings)\n", idle.median, idle.max,
                idle.count);

    const auto update_round = [&](const char* what, int number) -> std::optional<Round> {
        const auto before = ui_thread_times(program);
        const auto start = Clock::now();
        const auto answer = step(kUpdateRound);
        const auto pings = ping_figures(pinger->samples(start, Clock::now()));
        const auto after = ui_thread_times(program);
        if (!answer) return std::nullopt;
        std::vector<double> trips;
        for (const auto& ms : (*answer)["took"]) trips.push_back(ms.get<double>());
        // What the UI thread still has queued for the engine is handed over meanwhile.
        std::this_thread::sleep_for(2s);
        Round round{pings.max, quantile(trips, 0.5), quantile(trips, 1.0), resident_kib(program)};
        std::printf("  %s round %d (40 updates of %.2f MiB): longest answer %.1f ms (median %.2f, %zu pings; UI "
                    "thread ran %.0f ms, waited %.0f ms); round trip median %.1f ms, p90 %.1f ms, worst %.1f ms; "
                    "RSS %.1f MiB\n",
                    what, number, (*answer)["bytes"].get<double>() / (1 << 20), pings.max, pings.median, pings.count,
                    after.ran - before.ran, after.waited - before.waited, round.median_trip_ms, quantile(trips, 0.9),
                    round.worst_trip_ms, round.rss_kib / 1024.0);
        return round;
    };
    const auto judge = [&](const char* what, const std::vector<Round>& rounds) {
        double longest = 0;
        std::vector<double> medians;
        for (const auto& round : rounds) {
            longest = std::max(longest, round.longest_ms);
            medians.push_back(round.median_trip_ms);
        }
        const double median_trip = quantile(medians, 0.5);
        std::printf("%s: longest answer %.1f ms against idle longest %.1f ms: %+.1f ms (goal <= +%.0f ms: %s); round "
                    "trip median %.1f ms (goal <= %.0f ms: %s)",
                    what, longest, idle.max, longest - idle.max, kGoalOverIdleMs,
                    longest - idle.max <= kGoalOverIdleMs ? "met" : "NOT MET", median_trip, kGoalRoundTripMs,
                    median_trip <= kGoalRoundTripMs ? "met" : "NOT MET");
        if (rounds.size() >= 3) {
            const double grew = (rounds.back().rss_kib - rounds.front().rss_kib) / 1024.0;
            std::printf("; RSS %+.1f MiB from round 1 to round %zu (goal <= %.0f MiB: %s)", grew, rounds.size(),
                        kGoalRssMiB, grew <= kGoalRssMiB ? "met" : "NOT MET");
        }
        std::printf("\n");
    };

    std::vector<Round> fresh;
    for (int i = 1; i <= 3; ++i) {
        auto round = update_round("fresh", i);
        if (!round) return report("a round of updates failed");
        fresh.push_back(*round);
    }
    judge("fresh", fresh);

    const auto others_start = Clock::now();
    for (int i = 0; i < other_rounds; ++i) {
        const auto heard = step(kOtherRound);
        if (!heard || *heard != 100) return report("a round of other large calls failed");
    }
    const auto others = ping_figures(pinger->samples(others_start, Clock::now()));
    std::printf("%d rounds of other large calls (16 MiB raw, 16 MiB JSON, 100 emits of 1 MiB each) in %.1f s; RSS "
                "%.1f MiB; longest answer %.1f ms\n",
                other_rounds, std::chrono::duration<double>(Clock::now() - others_start).count(),
                resident_kib(program) / 1024.0, others.max);

    std::vector<Round> later;
    for (int i = 1; i <= 2; ++i) {
        auto round = update_round("after the other calls", i);
        if (!round) return report("a round of updates failed");
        later.push_back(*round);
    }
    judge("after the other calls", later);

    pinger.reset();
    scene.program().signal(SIGTERM);
    if (scene.program().wait(Clock::now() + 30s) != std::optional<int>(0)) {
        return report("the program did not end with code 0 after SIGTERM");
    }
    return 0;
}
