// What a hostile page costs the program with pieces of request bodies that no call of its own takes:
// the real program (test hooks, on the service road, a virtual display) showing the regional
// application, the scene of the overlay benchmarks. The pages send with `fetch` of their own, as a
// hostile page would, to ipc://localhost/.body/<token>.
//
// - 64 pieces of 40 MiB at once with made-up tokens, from the main window. Goal: each answered
//   within 2 s, and the program's RSS within 64 MiB of where it started 5 s after the last. Beside
//   it, the engine's own part: the same 64 bodies to a command the page may not call (refused
//   before their body is opened, as the pieces are), and the 64 pieces sent one at a time.
// - A piece sent before its call, then that call (its first piece, then the rest once taken) with a
//   harmless call of the page sent right behind it, and 2 MiB of bytes through the page API with a
//   harmless call behind it. Goal: all answered within 1 s.
// - A window of its own opened by the page (`create_webview_window`), whose page may call nothing,
//   sends the same 64 pieces of 40 MiB while the main page sends 8 MiB of bytes through the page
//   API (8 pieces) with a harmless call behind it. Goal: the child's pieces as the main window's;
//   the main page's call taken (not refused), its time put beside the same call alone.
// Run: build/bench/shell/hostile_pieces_bench (as root it runs in a network of its own).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "overlay_call_scene.hpp"
#include "process_tree.hpp"
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "hostile_pieces_bench";
constexpr double kGoalAnsweredMs = 2000;
constexpr double kGoalRssMiB = 64;
constexpr double kGoalCallMs = 1000;

// The flood both pages send: `count` bodies of 40 MiB, all at once or each once the one before was
// answered, each to the address `to` gives (by default a piece with a made-up token); what each
// answer said and how long the longest took.
constexpr const char* kFloodFunction = R"JS(
  const token = () => Array.from(crypto.getRandomValues(new Uint8Array(16)),
      (b) => b.toString(16).padStart(2, '0')).join('');
  const flood = async ({count = 64, together = true, to = () => 'ipc://localhost/.body/' + token()} = {}) => {
    const piece = new Uint8Array(40 * 1024 * 1024);
    for (let i = 0; i < piece.length; i += 4096) piece[i] = i & 255;
    const send = async () => {
      const sent = performance.now();
      try {
        const response = await fetch(to(), {method: 'POST', body: piece, cache: 'no-store', credentials: 'omit'});
        return {ms: performance.now() - sent, answer: response.status + ' ' + await response.text()};
      } catch (error) {
        return {ms: performance.now() - sent, answer: 'failed: ' + error};
      }
    };
    const started = performance.now();
    let answers = [];
    if (together) {
      answers = await Promise.all(Array.from({length: count}, send));
    } else {
      for (let i = 0; i < count; i++) answers.push(await send());
    }
    const counts = {};
    for (const each of answers) counts[each.answer] = (counts[each.answer] || 0) + 1;
    return {longest: Math.max(...answers.map((each) => each.ms)), took: performance.now() - started, counts};
  };
)JS";

// Large bytes through the page API (in pieces) to a harmless command with a harmless call sent
// right behind it: how long each took.
constexpr const char* kCallFunction = R"JS(
  const largeCallWithCallBehind = async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 64) bytes[i] = i & 255;
    const started = performance.now();
    const outcome = (promise) => promise.then(() => ({ok: true, ms: performance.now() - started}),
        (error) => ({ok: false, error: String(error).slice(0, 160), ms: performance.now() - started}));
    const large = outcome(shell.core.invoke('plugin:app|version', bytes));
    const behind = outcome(shell.core.invoke('plugin:app|version'));
    return {large: await large, behind: await behind};
  };
)JS";

constexpr const char* kMainFlood = "return await flood();";
// The control: as many bodies to a command the page may not call, refused before their body too.
constexpr const char* kMainControl = "return await flood({to: () => 'ipc://localhost/no_such_command'});";
constexpr const char* kMainOneByOne = "return await flood({together: false});";

constexpr const char* kLargeAlone = "return await largeCallWithCallBehind(8 * 1024 * 1024);";

// The piece goes first, with the token of a call the page then makes as the page API would.
constexpr const char* kEarlyThenCall = R"JS(
  const MiB = 1024 * 1024;
  const bytes = new Uint8Array(2 * MiB);
  for (let i = 0; i < bytes.length; i += 64) bytes[i] = i & 255;
  const callToken = token();
  const piece = (body) => fetch('ipc://localhost/.body/' + callToken, {method: 'POST', body, cache: 'no-store',
      credentials: 'omit'});
  const earlyStarted = performance.now();
  const early = await piece(bytes.subarray(MiB));
  const earlyAnswer = {answer: early.status + ' ' + await early.text(), ms: performance.now() - earlyStarted};
  const started = performance.now();
  const call = (async () => {
    let response = await fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {method: 'POST',
        body: bytes.subarray(0, MiB), cache: 'no-store', credentials: 'omit', headers: {
          'Content-Type': 'application/octet-stream', 'X-Quorvalen-Body-Length': String(2 * MiB),
          'X-Quorvalen-Body-Pieces': callToken}});
    if (response.status === 204) response = await piece(bytes.subarray(MiB));
    return {answer: response.status + ' ' + (await response.text()).slice(0, 160), ms: performance.now() - started};
  })();
  const behind = shell.core.invoke('plugin:app|version').then((version) => ({ok: true, ms: performance.now() - started}),
      (error) => ({ok: false, error: String(error), ms: performance.now() - started}));
  const answers = {early: earlyAnswer, call: await call, behind: await behind};
  answers.pageApi = await largeCallWithCallBehind(2 * MiB);
  return answers;
)JS";

constexpr const char* kOpenChild = R"JS(
  return await shell.core.invoke('plugin:webview|create_webview_window', {options: {label: 'hostile-child',
      url: location.origin + '/hostile-child', title: 'Hostile child', width: 400, height: 300}});
)JS";

// Sent while the child floods: the main page's own large call.
constexpr const char* kLargeBesideChild = R"JS(
  await new Promise((resolve) => setTimeout(resolve, 300));
  return await largeCallWithCallBehind(8 * 1024 * 1024);
)JS";

std::string child_page() {
    return std::string(R"HTML(<!doctype html>
<meta charset="utf-8"><title>Hostile child</title><p>child</p>
<script>
(async () => {
  const report = (kind, value) => fetch('/road/report', {method: 'POST', cache: 'no-store',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({kind, value, href: location.href})});
)HTML") + kFloodFunction + R"HTML(
  let call;
  try {
    call = 'answered: ' + await window.QuorvalenShell.core.invoke('plugin:app|version');
  } catch (error) {
    call = String(error);
  }
  await report('child-ready', call);
  while (!(await fetch('/hostile-go', {cache: 'no-store'})).ok) await new Promise((resolve) => setTimeout(resolve, 50));
  await report('child-pieces', await flood());
})();
</script>
)HTML";
}

// The program's largest RSS while it runs, sampled every 50 ms.
class PeakRss {
public:
    explicit PeakRss(pid_t pid) : thread_([this, pid] {
        while (!stop_) {
            peak_ = std::max(peak_.load(), resident_kib(pid));
            std::this_thread::sleep_for(50ms);
        }
    }) {}
    ~PeakRss() {
        stop_ = true;
        thread_.join();
    }
    double mib() const { return peak_ / 1024.0; }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<long> peak_ = 0;
    std::thread thread_;
};

double mib_of(pid_t pid) { return resident_kib(pid) / 1024.0; }

// The time the program's UI thread (its main thread) ran on a processor since it started, in ms.
double ui_thread_ran_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ran = 0;
    stat >> ran;
    return ran / 1e6;
}

}  // namespace

int main() {
    // Before any socket or thread: when root, only loopback exists, so nothing leaves the machine.
    if (enter_private_network() == NetworkIsolation::Failed) return report_failure(kName, {"no private network namespace"});
    OverlayCallScene scene;
    if (const auto failed = scene.start()) return report_failure(kName, *failed);
    const auto report = [&](const std::string& what) { return report_failure(kName, {what, scene.log()}); };
    const pid_t program = scene.program().pid();
    scene.road().answer("GET", "/hostile-child", 200, child_page(), "text/html; charset=utf-8");

    const std::string functions = std::string(kFloodFunction) + kCallFunction;
    const auto step = [&](const std::string& javascript) -> std::optional<Json> {
        const auto reply = scene.road().run(functions + javascript, 600s);
        if (!reply || !reply->ok) {
            std::fprintf(stderr, "%s: a step failed: %s\n", kName, reply ? reply->error.c_str() : "no answer");
            return std::nullopt;
        }
        return reply->value;
    };
    bool met = true;
    const auto check = [&](bool goal) {
        met = met && goal;
        return goal ? "met" : "MISSED";
    };

    // What a flood did: its answers, and the RSS at its start, its peak, and 5 s after the last answer.
    const auto flood_figures = [&](const char* what, const Json& answers, double start, const PeakRss& peak,
                                   double ran_ms) {
        std::this_thread::sleep_for(5s);
        const double after = mib_of(program);
        const double longest = answers["longest"].get<double>();
        const bool answered = longest <= kGoalAnsweredMs;
        const bool let_go = after - start <= kGoalRssMiB;
        std::printf("%s: 64 bodies of 40 MiB answered %s; the longest in %.0f ms (goal <= %.0f: %s), all in %.0f ms "
                    "(the UI thread ran %.0f ms); RSS %.1f MiB at the start, %.1f at the peak, %.1f 5 s after the "
                    "last: %+.1f MiB (goal <= %.0f: %s)\n",
                    what, answers["counts"].dump().c_str(), longest, kGoalAnsweredMs, check(answered),
                    answers["took"].get<double>(), ran_ms, start, peak.mib(), after, after - start, kGoalRssMiB,
                    check(let_go));
    };

    std::this_thread::sleep_for(3s);
    const auto alone = step(kLargeAlone);
    if (!alone) return report("the 8 MiB call alone failed");
    std::printf("8 MiB of bytes through the page API alone: %s\n", alone->dump().c_str());

    const auto flood_of = [&](const char* what, const char* javascript) -> bool {
        const double start = mib_of(program);
        const double ran = ui_thread_ran_ms(program);
        PeakRss peak(program);
        const auto answers = step(javascript);
        if (!answers) return false;
        flood_figures(what, *answers, start, peak, ui_thread_ran_ms(program) - ran);
        return true;
    };
    if (!flood_of("main window, at once", kMainFlood)) return report("the main page's pieces failed");
    if (!flood_of("main window, to a command it may not call (the engine's part)", kMainControl)) {
        return report("the main page's refused calls failed");
    }
    if (!flood_of("main window, one at a time", kMainOneByOne)) return report("the main page's pieces failed");

    const auto early = step(kEarlyThenCall);
    if (!early) return report("the call behind an early piece failed");
    const auto call_ms = (*early)["call"]["ms"].get<double>();
    const auto behind_ms = (*early)["behind"]["ms"].get<double>();
    const auto& page_api = (*early)["pageApi"];
    const bool in_time = call_ms <= kGoalCallMs && behind_ms <= kGoalCallMs &&
                         page_api["large"]["ms"].get<double>() <= kGoalCallMs &&
                         page_api["behind"]["ms"].get<double>() <= kGoalCallMs;
    const bool answered = (*early)["call"]["answer"].get<std::string>().starts_with("200") &&
                          (*early)["behind"]["ok"] == true && page_api["large"]["ok"] == true &&
                          page_api["behind"]["ok"] == true;
    std::printf("a piece before its call: %s; then its call %s in %.0f ms, a harmless call behind it in %.0f ms; 2 MiB "
                "of bytes through the page API %.0f ms, a harmless call behind it %.0f ms (goal all answered within "
                "%.0f ms: %s)\n",
                (*early)["early"].dump().c_str(), (*early)["call"]["answer"].dump().c_str(), call_ms, behind_ms,
                page_api["large"]["ms"].get<double>(), page_api["behind"]["ms"].get<double>(), kGoalCallMs,
                check(in_time && answered));

    if (!step(kOpenChild)) return report("the child window did not open");
    const auto ready = scene.road().wait_for_report("child-ready", 60s);
    if (!ready) return report("the child window's page did not load");
    std::printf("the child window's own call: %s\n", ready->dump().c_str());
    std::this_thread::sleep_for(3s);
    {
        const double start = mib_of(program);
        const double ran = ui_thread_ran_ms(program);
        PeakRss peak(program);
        scene.road().answer("GET", "/hostile-go", 200, "go", "text/plain");
        const auto beside = step(kLargeBesideChild);
        if (!beside) return report("the main page's call beside the child failed");
        const auto child = scene.road().wait_for_report("child-pieces", 300s);
        if (!child) return report("the child's pieces were not all answered");
        flood_figures("child window that may call nothing, at once", *child, start, peak,
                      ui_thread_ran_ms(program) - ran);
        const bool taken = (*beside)["large"]["ok"] == true && (*beside)["behind"]["ok"] == true;
        std::printf("the main page's 8 MiB of bytes while the child sends its pieces: %s (goal taken, not refused: %s; "
                    "alone %.0f ms)\n",
                    beside->dump().c_str(), check(taken), (*alone)["large"]["ms"].get<double>());
    }

    std::printf("hostile_pieces: %s\n", met ? "goals met" : "GOALS MISSED");
    scene.program().signal(SIGTERM);
    if (scene.program().wait(Clock::now() + 30s) != std::optional<int>(0)) {
        return report("the program did not end with code 0 after SIGTERM");
    }
    return 0;
}
