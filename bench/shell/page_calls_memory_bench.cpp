// What a page's calls hold and in what order they run, through the real web view and the bridge:
// the program's shell on the start page, each phase in a process of its own with a virtual display
// of its own.
//
// - One JSON body of 15 MiB (`{"big":[[],[],…]}`) to a harmless command, then 16 of them at once:
//   the peak growth of the program's RSS, and what it still holds 10 s later. Goal: the 16 peak at
//   most twice the one plus 128 MiB, and hold at most 128 MiB after.
// - 16 stores of 64 MiB at once in the media cache: the peak growth. Goal: at most 512 MiB.
// - 10 pairs of a large emit (its body over 64 KiB) and a small one, sent back to back to the page
//   itself: the order they arrive in. Goal: the order sent.
// - 300 listens with bodies over 64 KiB behind two large bodies, sent just before a reload, then
//   8,192 listens from the new document. Goal: every one of the 8,192 is taken.
// Run: build/bench/shell/page_calls_memory_bench
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/media_cache_commands.hpp"
#include "bench_shell.hpp"
#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "shell/gtk/scheme_handlers.hpp"

namespace {

using namespace quorvalen;

// Granted names of the start page stand in for a harmless command that takes any JSON, for the
// marks between the steps of a phase, and for the store, which then takes the bridge's whole path:
// origin and access checks, body rule, bounds, spool.
constexpr const char* kHarmlessCommand = "arm_post_update_foreground";
constexpr const char* kMarkCommand = "clear_post_update_foreground";
constexpr const char* kStoreCommand = "get_start_on_windows_enabled";

// Each phase's page: `mark(step, extra)` reports to the benchmark; the last mark ends the run.
const std::map<std::string, std::string, std::less<>> kPhases = {
    {"json-one", R"JS(
    const big = {big: Array.from({length: 5 * 1024 * 1024}, () => [])};
    await mark('start');
    const answer = await S.core.invoke(HARMLESS, big).then(() => 'ok', e => String(e));
    await mark('peak', {answers: [answer]});
    await mark('end');
)JS"},
    {"json-sixteen", R"JS(
    const big = {big: Array.from({length: 5 * 1024 * 1024}, () => [])};
    await mark('start');
    const answers = await Promise.all(Array.from({length: 16},
      () => S.core.invoke(HARMLESS, big).then(() => 'ok', e => String(e))));
    await mark('peak', {answers});
    await new Promise(r => setTimeout(r, 10000));
    await mark('later');
    await mark('end');
)JS"},
    {"stores", R"JS(
    const SIZE = 64 * 1024 * 1024;
    const words = new Uint32Array(SIZE / 4);
    for (let i = 0; i < words.length; i++) words[i] = Math.imul(i, 2654435761);
    const body = new Uint8Array(words.buffer);
    await mark('start');
    const answers = await Promise.all(Array.from({length: 16}, (_, i) => S.core.invoke(STORE, body, {headers: {
      'x-quorvalen-media-url': MEDIA + i + '.bin', 'x-quorvalen-owner-id': 'bench',
      'x-quorvalen-expected-size': String(SIZE)}}).then(r => r.size === SIZE ? 'ok' : 'size ' + r.size, e => String(e))));
    await mark('peak', {answers});
    await mark('end');
)JS"},
    {"order", R"JS(
    const seen = [];
    await S.event.listen('seq', e => seen.push(e.payload.n));
    const calls = [];
    for (let i = 0; i < 10; i++) {
      calls.push(S.event.emit('seq', {n: 'big' + i, fill: 'f'.repeat(100 * 1024)}));
      calls.push(S.event.emit('seq', {n: i}));
    }
    const answers = await Promise.all(calls.map(c => c.then(() => 'ok', e => String(e))));
    for (let t = 0; t < 100 && seen.length < 20; t++) await new Promise(r => setTimeout(r, 100));
    await mark('order', {answers, order: seen.join(',')});
    await mark('end');
)JS"},
    {"reload", R"JS(
    if (!sessionStorage.getItem('reloaded')) {
      sessionStorage.setItem('reloaded', '1');
      const big = {big: Array.from({length: 5 * 1024 * 1024}, () => [])};
      const fill = 'f'.repeat(100 * 1024);
      S.core.invoke(HARMLESS, big).catch(() => {});
      S.core.invoke(HARMLESS, big).catch(() => {});
      for (let i = 0; i < 300; i++) S.core.invoke('plugin:event|listen', {event: 'x', handler: 1, fill}).catch(() => {});
      location.reload();
      return;
    }
    let taken = 0;
    const calls = [];
    for (let i = 0; i < 8192; i++) {
      calls.push(S.core.invoke('plugin:event|listen', {event: 'y', handler: i}).then(() => taken++, () => {}));
    }
    await Promise.all(calls);
    await mark('listens', {taken});
    await mark('end');
)JS"},
};

std::string page_script(const std::string& steps) {
    return "const HARMLESS = '" + std::string(kHarmlessCommand) + "', STORE = '" + kStoreCommand + "', MEDIA = 'https://" +
           std::string(deployment::host_main_app) + "/media/page-calls-';\n" + R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const S = window.QuorvalenShell;
  const mark = (step, extra) => S.core.invoke(')JS" + kMarkCommand + R"JS(', Object.assign({step}, extra || {}));
  try {)JS" + steps + R"JS(  } catch (error) {
    await mark('failed', {error: String(error)});
    await mark('end');
  }
})();)JS";
}

std::uint64_t start_kib = 0;

// The marks print `name=value` lines the benchmark reads: growths in KiB from the start mark.
bool bench_handler(Shell& app, Invocation& invocation) {
    if (invocation.command == kStoreCommand) {
        run_native_media_cache_store(app, invocation);
        return true;
    }
    if (invocation.command == kHarmlessCommand) {
        invocation.responder->resolve(nullptr);
        return true;
    }
    if (invocation.command != kMarkCommand) return false;
    const Json mark = std::get<Json>(invocation.payload);
    const std::string step = mark.value("step", "");
    if (step == "start") {
        // A new peak from the resident size now, with the page's bodies built.
        std::ofstream("/proc/self/clear_refs") << "5";
        start_kib = bench::status_kib("VmRSS:");
    } else if (step == "peak") {
        std::printf("peak_kib=%llu\n", static_cast<unsigned long long>(bench::status_kib("VmHWM:") - start_kib));
    } else if (step == "later") {
        const auto now = bench::status_kib("VmRSS:");
        std::printf("later_kib=%lld\n", static_cast<long long>(now) - static_cast<long long>(start_kib));
    } else if (step == "end") {
        invocation.responder->resolve(nullptr);
        app.exit(0);
        return true;
    }
    if (mark.contains("answers")) {
        std::map<std::string, int> counts;
        for (const auto& answer : mark["answers"]) counts[answer.get<std::string>()]++;
        for (const auto& [answer, count] : counts) std::printf("answer=%d x %s\n", count, answer.c_str());
    }
    if (mark.contains("order")) std::printf("order=%s\n", mark["order"].get<std::string>().c_str());
    if (mark.contains("taken")) std::printf("taken=%d\n", mark["taken"].get<int>());
    if (mark.contains("error")) std::printf("failed=%s\n", mark["error"].get<std::string>().c_str());
    invocation.responder->resolve(nullptr);
    return true;
}

IpcBodyRule bench_body_rule(Shell& app, std::string_view command) {
    if (command == kStoreCommand) return media_store_body_rule(app.paths());
    return {};
}

void on_unused(WebKitURISchemeRequest* request, gpointer) {
    gtk::respond(request, 404, "text/plain", "", bench::origin_or_any(request));
}

int run_phase(int argc, char** argv, const std::string& steps) {
    const bench::ScratchDataHome data("page-calls-memory");
    if (!data.made()) return 1;
    ShellHooks hooks;
    hooks.invoke = bench_handler;
    hooks.ipc_body_rules = bench_body_rule;
    return bench::run_bench_shell(argc, argv, "page_calls_memory_bench", std::move(hooks), page_script(steps),
                                  "bench-unused", on_unused);
}

// What a phase printed, by name; nothing when it failed. The phase ends with this process.
std::optional<std::multimap<std::string, std::string>> run_in_own_process(const std::string& phase) {
    using namespace std::chrono_literals;
    e2e::ChildProcess::Options options;
    options.capture_output = true;
    e2e::ChildProcess run({"/proc/self/exe", "--" + phase}, options);
    if (!run.started()) return std::nullopt;
    std::multimap<std::string, std::string> printed;
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (const auto line = run.read_line(deadline)) {
        const auto equals = line->find('=');
        if (equals != std::string::npos && line->find(' ') > equals) {
            printed.emplace(line->substr(0, equals), line->substr(equals + 1));
        } else {
            std::fprintf(stderr, "%s\n", line->c_str());
        }
    }
    if (run.wait(deadline) != std::optional<int>(0)) return std::nullopt;
    return printed;
}

double mib(const std::multimap<std::string, std::string>& printed, const char* name) {
    const auto found = printed.find(name);
    return found == printed.end() ? -1 : std::stod(found->second) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]).starts_with("--")) {
        const auto phase = kPhases.find(std::string_view(argv[1]).substr(2));
        return phase == kPhases.end() ? 2 : run_phase(argc, argv, phase->second);
    }
    bool met = true;
    std::map<std::string, std::multimap<std::string, std::string>> results;
    for (const auto& [phase, steps] : kPhases) {
        auto printed = run_in_own_process(phase);
        if (!printed) {
            std::printf("page_calls_memory: the phase %s failed\n", phase.c_str());
            return 1;
        }
        std::printf("%s:", phase.c_str());
        for (const auto& [name, value] : *printed) std::printf(" %s=%s;", name.c_str(), value.c_str());
        std::printf("\n");
        results[phase] = std::move(*printed);
    }
    const double one = mib(results["json-one"], "peak_kib");
    const double sixteen = mib(results["json-sixteen"], "peak_kib");
    const double later = mib(results["json-sixteen"], "later_kib");
    const double stores = mib(results["stores"], "peak_kib");
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += (i ? ",big" : "big") + std::to_string(i) + "," + std::to_string(i);
    const auto order = results["order"].find("order");
    const auto taken = results["reload"].find("taken");
    const bool in_order = order != results["order"].end() && order->second == expected;
    const bool all_taken = taken != results["reload"].end() && taken->second == "8192";
    met = sixteen <= 2 * one + 128 && later <= 128 && stores <= 512 && in_order && all_taken;
    std::printf("page_calls_memory: one 15 MiB JSON body peak +%.0f MiB; 16 at once peak +%.0f MiB (goal <= %.0f), "
                "10 s later +%.0f MiB (goal <= 128); 16 stores of 64 MiB peak +%.0f MiB (goal <= 512); emits in the "
                "order sent: %s; listens after a reload: %s of 8192; %s\n",
                one, sixteen, 2 * one + 128, later, stores, in_order ? "yes" : "no",
                taken == results["reload"].end() ? "none" : taken->second.c_str(), met ? "goals met" : "GOALS MISSED");
    return 0;
}
