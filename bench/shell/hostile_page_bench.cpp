// What a hostile page on a granted origin costs the program: the real program (test hooks, on the
// service road, a virtual display with openbox) showing the regional application in a call, with the
// overlay over a stand-in game. The page sends what a page may send at most, and the benchmark
// times GTK's main loop meanwhile: it sends the main window a _NET_WM_PING every 10 ms from an X
// connection of its own and times each answer, as a window manager would see the program.
//
// - 16 MiB of raw bytes to `plugin:app|version` (the control: the engine's own copy of a body) and
//   16 MiB of small JSON objects to the same command, in turns, five of each. Goal: the JSON holds
//   the loop at most 100 ms longer than the control (both the median and the worst of the rounds;
//   on a loaded machine a round of either may lose the processor for a while).
// - Three emits of a 15 MiB payload. Goal: refused, or at most 100 ms longer than the control.
// - An emit of a payload at its bound to a listening page (the work per window), and
//   `voice_overlay_update` with 256 participants of 27 KB avatars (7 MB): their holds.
// - Three rounds of 300 emits of 1 MiB to a listening page, each awaited until it arrives, and
//   three rounds of 40 `voice_overlay_update`s of 256 participants with the largest avatars (PNG
//   data URLs of 32,766 bytes, the bound): the program's RSS after each round. Goal: across the
//   later rounds (after the first round to after the third) each grows by at most 32 MiB.
// - 200,000 listens of 1 KiB names and 10 listens of 15 MiB names: the program's RSS before and
//   after each. Goal: each adds at most 32 MiB. The loop's longest answer during the 200,000 is put
//   beside that during as many harmless calls made the same way (32 in flight): a page that keeps
//   the engine busy with calls delays the loop however little each call costs.
// - Afterwards a harmless command answers, and the overlay still takes updates and shows.
// Run: build/bench/shell/hostile_page_bench (as root it runs in a network of its own).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay_call_scene.hpp"
#include "process_tree.hpp"
#include "wm_ping_watcher.hpp"

// Last: Xlib defines Status, which the program's own headers use as a name.
#include <X11/Xlib.h>

#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "hostile_page_bench";
constexpr double kGoalHoldMs = 100;
constexpr double kGoalRssMiB = 32;
constexpr int kRounds = 5;

// The pings of one phase: the longest and median answer, an answer still missing counted as far
// as it waited.
struct Phase {
    double longest_ms = 0;
    double median_ms = 0;
    std::size_t pings = 0;
    // Answers that took longer than 50 ms.
    std::size_t slow = 0;
};

Phase phase_since(const WmPingWatcher& pings, Clock::time_point start) {
    const auto samples = pings.samples(start, Clock::now());
    const auto figures = ping_figures(samples);
    const auto slow = std::count_if(samples.begin(), samples.end(), [](const auto& sample) { return sample.answer > 50ms; });
    return {figures.max, figures.median, figures.count, static_cast<std::size_t>(slow)};
}

// Kept on the page between steps: what the page sends, made before the clock runs.
constexpr const char* kPrepare = R"JS(
  const B = window.__bench = {};
  B.raw = new Uint8Array(16 * 1024 * 1024);
  for (let i = 0; i < B.raw.length; i += 4096) B.raw[i] = i & 255;
  // {"big":[{"a":1},...]}: 8 bytes an object, just within the 16 MiB a JSON body may have.
  B.json = {big: Array.from({length: Math.floor((16 * 1024 * 1024 - 16) / 8)}, () => ({a: 1}))};
  B.emitted = {big: Array.from({length: Math.floor(15 * 1024 * 1024 / 8)}, () => ({a: 1}))};
  B.atBound = 'p'.repeat(1024 * 1024 - 2);
  B.longName = 'n'.repeat(15 * 1024 * 1024);
  const avatar = (k, size = 20250) => {
    const bytes = new Uint8Array(size);
    bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    for (let i = 8; i < bytes.length; i++) bytes[i] = (i * 131 + k) & 255;
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return 'data:image/png;base64,' + btoa(text);
  };
  B.participants = Array.from({length: 256}, (_, i) => ({id: 'user-' + i, name: 'Participant ' + i,
      avatar: avatar(i), speaking: i % 3 === 0, muted: false, deafened: false}));
  // 24,558 bytes make the largest data URL an avatar may have: 32,766 bytes.
  B.largestAvatars = Array.from({length: 256}, (_, i) => avatar(i, 24558));
  // As many raw bytes as the update's arguments: the engine's own copy of that body.
  B.overlayRaw = new Uint8Array(JSON.stringify({snapshot: {lease: 1, revision: 1, connected: true,
      participants: B.participants}}).length);
  return JSON.stringify(B.json).length;
)JS";

constexpr const char* kRaw = R"JS(
  return await shell.core.invoke('plugin:app|version', window.__bench.raw);
)JS";

constexpr const char* kOverlayRaw = R"JS(
  return await shell.core.invoke('plugin:app|version', window.__bench.overlayRaw);
)JS";

constexpr const char* kJson = R"JS(
  return await shell.core.invoke('plugin:app|version', window.__bench.json);
)JS";

constexpr const char* kBigEmits = R"JS(
  const answers = [];
  for (let i = 0; i < 3; i++) {
    answers.push(await shell.event.emit('bench-big', window.__bench.emitted).then(() => 'delivered', String));
  }
  return answers;
)JS";

constexpr const char* kEmitAtBound = R"JS(
  let heard;
  const arrived = new Promise((resolve) => { heard = resolve; });
  const stop = await shell.event.listen('bench-at-bound', (event) => heard(event.payload.length));
  await shell.event.emit('bench-at-bound', window.__bench.atBound);
  const length = await arrived;
  await stop();
  return length;
)JS";

constexpr const char* kOverlayUpdate = R"JS(
  const begun = await shell.core.invoke('voice_overlay_begin', {callId: 'hostile page bench'});
  window.__bench.lease = begun.lease;
  window.__bench.revision = 1;
  await shell.core.invoke('voice_overlay_update', {snapshot: {lease: begun.lease, revision: 1, connected: true,
      participants: window.__bench.participants}});
  return begun.lease;
)JS";

// 300 emits at the payload's bound to a listener of the page, each heard before the next is sent.
constexpr const char* kEmitRound = R"JS(
  const B = window.__bench;
  if (!B.heard) {
    B.heard = {count: 0};
    await shell.event.listen('bench-round', () => { B.heard.count++; B.heard.arrived(); });
  }
  B.heard.count = 0;
  for (let i = 0; i < 300; i++) {
    const arrived = new Promise((resolve) => { B.heard.arrived = resolve; });
    await shell.event.emit('bench-round', B.atBound);
    await arrived;
  }
  return B.heard.count;
)JS";

// 40 updates with the largest avatars, each a little different so that each reaches the overlay's page.
constexpr const char* kOverlayRound = R"JS(
  const B = window.__bench;
  for (let n = 0; n < 40; n++) {
    const revision = ++B.revision;
    const participants = B.largestAvatars.map((avatar, i) => ({id: 'user-' + i, name: 'Participant ' + i, avatar,
        speaking: (i + revision) % 3 === 0, muted: false, deafened: false}));
    await shell.core.invoke('voice_overlay_update', {snapshot: {lease: B.lease, revision, connected: true,
        participants}});
    // The overlay's page gets the new state from the UI thread, soon after the update's answer.
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return B.largestAvatars[0].length;
)JS";

// 200,000 calls, 32 in flight: @CALL@ stands for one call of index i.
constexpr const char* kFlood = R"JS(
  const total = 200000, inFlight = 32;
  let next = 0, refused = 0, kept = 0, other = '';
  const worker = async () => {
    while (next < total) {
      const i = next++;
      try { await @CALL@; kept++; }
      catch (error) { refused++; other = String(error); }
    }
  };
  await Promise.all(Array.from({length: inFlight}, worker));
  return {kept, refused, answer: other};
)JS";

std::string flood_of(const std::string& call) {
    std::string script = kFlood;
    script.replace(script.find("@CALL@"), 6, call);
    return script;
}

constexpr const char* kLongNames = R"JS(
  let refused = 0, kept = 0, other = '';
  for (let i = 0; i < 10; i++) {
    try { await shell.core.invoke('plugin:event|listen', {event: window.__bench.longName + i}); kept++; }
    catch (error) { refused++; other = String(error).slice(0, 120); }
  }
  return {kept, refused, answer: other};
)JS";

constexpr const char* kAfterwards = R"JS(
  const started = performance.now();
  const version = await shell.core.invoke('plugin:app|version');
  const took = performance.now() - started;
  const capabilities = await shell.core.invoke('voice_overlay_capabilities');
  const person = (id, speaking, muted, deafened) => ({id, name: 'Player ' + id, avatar: null, speaking, muted, deafened});
  await shell.core.invoke('voice_overlay_update', {snapshot: {lease: window.__bench.lease,
      revision: ++window.__bench.revision, connected: true,
      participants: [person('1', true, false, false), person('2', false, true, false), person('3', false, false, true)]}});
  return {version, took, available: capabilities.available};
)JS";

}  // namespace

int main() {
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure(kName, {"no private network namespace"});
    OverlayCallScene scene;
    if (const auto failed = scene.start()) return report_failure(kName, *failed);
    const auto report = [&](const std::string& what) { return report_failure(kName, {what, scene.log()}); };
    const pid_t program = scene.program().pid();
    auto pinger = std::make_unique<WmPingWatcher>(scene.display_name(), scene.main_window());
    if (!pinger->connected()) return report("no X connection for the pings");

    const auto step = [&](const std::string& javascript) { return scene.step(kName, javascript); };
    // Runs the step with the pings timed; nothing when it failed.
    ThreadTimes used;
    const auto timed = [&](const std::string& javascript,
                           Json* value = nullptr) -> std::optional<Phase> {
        const auto before = ui_thread_times(program);
        const auto start = Clock::now();
        auto reply = step(javascript);
        const auto phase = phase_since(*pinger, start);
        const auto after = ui_thread_times(program);
        used = {after.ran - before.ran, after.waited - before.waited};
        if (!reply) return std::nullopt;
        if (value != nullptr) *value = std::move(*reply);
        return phase;
    };

    const auto json_bytes = step(kPrepare);
    if (!json_bytes) return report("the page could not make what it sends");
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(10s);
    const auto idle = phase_since(*pinger, idle_start);
    std::printf("hostile_page: main loop idle for 10 s: answer median %.2f ms, longest %.2f ms (%zu pings, %zu over 50 "
                "ms)\n",
                idle.median_ms, idle.longest_ms, idle.pings, idle.slow);

    std::vector<double> raws, jsons;
    for (int round = 0; round < kRounds; ++round) {
        const auto raw = timed(kRaw);
        const auto raw_used = used;
        const auto json = timed(kJson);
        if (!raw || !json) return report("a call to plugin:app|version failed");
        raws.push_back(raw->longest_ms);
        jsons.push_back(json->longest_ms);
        std::printf("  round %d: 16 MiB raw bytes: longest answer %.1f ms of %zu (UI thread ran %.0f ms, waited for a "
                    "processor %.0f ms); %.1f MiB of JSON objects: %.1f ms of %zu (ran %.0f ms, waited %.0f ms)\n",
                    round + 1, raw->longest_ms, raw->pings, raw_used.ran, raw_used.waited,
                    json_bytes->get<double>() / (1 << 20), json->longest_ms, json->pings, used.ran, used.waited);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double raw_worst = *std::max_element(raws.begin(), raws.end());
    const double json_worst = *std::max_element(jsons.begin(), jsons.end());
    std::printf("16 MiB argument of small JSON objects to plugin:app|version: holds the loop %.1f ms (worst %.1f), the "
                "raw-byte control %.1f ms (worst %.1f): %+.1f ms (worst %+.1f; goal <= +%.0f ms)\n",
                median(jsons), json_worst, median(raws), raw_worst, median(jsons) - median(raws),
                json_worst - raw_worst, kGoalHoldMs);

    Json emits;
    const auto big_emits = timed(kBigEmits, &emits);
    if (!big_emits) return report("the 15 MiB emits got no answer");
    std::printf("three 15 MiB emits: %s; hold the loop %.1f ms: %+.1f ms against the control (goal refused or <= +%.0f "
                "ms)\n",
                emits.dump().substr(0, 160).c_str(), big_emits->longest_ms, big_emits->longest_ms - raw_worst,
                kGoalHoldMs);

    Json heard;
    const auto at_bound = timed(kEmitAtBound, &heard);
    if (!at_bound) return report("the emit at the bound was not delivered");
    std::printf("an emit at its bound (%s characters) to one listening page: holds the loop %.1f ms (idle longest "
                "%.1f ms)\n",
                heard.dump().c_str(), at_bound->longest_ms, idle.longest_ms);

    const auto overlay_raw = timed(kOverlayRaw);
    const auto overlay = timed(kOverlayUpdate);
    if (!overlay_raw || !overlay) return report("voice_overlay_update of 256 participants failed");
    std::printf("voice_overlay_update, 256 participants with 27 KB avatars: holds the loop %.1f ms (UI thread ran "
                "%.0f ms); as many raw bytes to plugin:app|version %.1f ms\n",
                overlay->longest_ms, used.ran, overlay_raw->longest_ms);

    // The program's RSS after each of three rounds; the growth from the first to the last.
    const auto rounds = [&](const char* what, const char* javascript, const Json& expected) -> bool {
        std::vector<long> after;
        for (int round = 1; round <= 3; ++round) {
            Json answer;
            const auto phase = timed(javascript, &answer);
            if (!phase || answer != expected) return false;
            // What the UI thread still has queued for the engine is handed over meanwhile.
            std::this_thread::sleep_for(2s);
            after.push_back(resident_kib(program));
            std::printf("  %s, round %d: RSS %.1f MiB; longest answer %.1f ms\n", what, round, after.back() / 1024.0,
                        phase->longest_ms);
        }
        std::printf("%s: RSS grew %+.1f MiB across the later rounds (goal <= %.0f MiB)\n", what,
                    (after.back() - after.front()) / 1024.0, kGoalRssMiB);
        return true;
    };
    if (!rounds("300 delivered emits of 1 MiB", kEmitRound, 300)) return report("the rounds of emits failed");
    if (!rounds("40 overlay updates, 256 participants with 32,766-byte avatars", kOverlayRound, 32766)) {
        return report("the rounds of overlay updates failed");
    }

    const auto listens = [&](const char* what, const std::string& javascript) -> std::optional<double> {
        std::this_thread::sleep_for(2s);
        const long before = resident_kib(program);
        Json answer;
        const auto phase = timed(javascript, &answer);
        if (!phase) return std::nullopt;
        std::this_thread::sleep_for(2s);
        const long after = resident_kib(program);
        const double grew = (after - before) / 1024.0;
        std::printf("%s: kept %s, refused %s (\"%s\"); RSS %.1f -> %.1f MiB: %+.1f MiB (goal <= %.0f MiB); "
                    "longest answer %.1f ms\n",
                    what, answer["kept"].dump().c_str(), answer["refused"].dump().c_str(),
                    answer["answer"].get<std::string>().c_str(), before / 1024.0, after / 1024.0, grew, kGoalRssMiB,
                    phase->longest_ms);
        return grew;
    };
    if (!listens("200,000 listens of 1 KiB names",
                 flood_of("shell.core.invoke('plugin:event|listen', {event: String(i).padStart(1024, 'n')})"))) {
        return report("the short-name listens failed");
    }
    Json harmless;
    const auto flood = timed(flood_of("shell.core.invoke('plugin:app|version', {n: i})"), &harmless);
    if (!flood) return report("the harmless calls failed");
    std::printf("200,000 harmless calls (plugin:app|version) made the same way: answered %s; longest answer %.1f ms\n",
                harmless["kept"].dump().c_str(), flood->longest_ms);
    if (!listens("10 listens of 15 MiB names", kLongNames)) return report("the long-name listens failed");

    Json after;
    const auto afterwards = timed(kAfterwards, &after);
    if (!afterwards) return report("the program did not answer afterwards");
    const bool shown = eventually([&] { return scene.overlay_viewable(); }, 10s);
    std::printf("afterwards: plugin:app|version answered %s in %.1f ms; overlay available %s, shown over the game: %s\n",
                after["version"].dump().c_str(), after["took"].get<double>(), after["available"].dump().c_str(),
                shown ? "yes" : "no");

    pinger.reset();
    scene.program().signal(SIGTERM);
    if (scene.program().wait(Clock::now() + 30s) != std::optional<int>(0)) {
        return report("the program did not end with code 0 after SIGTERM");
    }
    return 0;
}
