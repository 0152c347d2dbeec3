// media_store_peak_rss: how much the program's peak memory grows while a page stores 1 GiB in the
// media cache through the real web view, beyond what a bare scheme handler that reads and discards
// the same body adds in the same run (what the engine itself holds is outside the program's
// reach). Each phase runs in a process of its own. Prints that difference divided by the body
// size; goal <= 0.1.
// Each phase brings its own virtual display.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr std::uint64_t kBodyBytes = std::uint64_t{1} << 30;
// Granted names of the start page stand in for the store and for the marks between the phases,
// so that the store takes the bridge's whole path: origin and access checks, body rule, spool.
constexpr const char* kStoreCommand = "arm_post_update_foreground";
constexpr const char* kMarkCommand = "clear_post_update_foreground";

// The page of one phase: it builds the body, marks the start, sends the body, marks the end.
std::string page_script(bool store) {
    return "const SIZE = " + std::to_string(kBodyBytes) + "; const STORE = " + (store ? "true" : "false") +
           "; const MEDIA_URL = 'https://" + std::string(deployment::host_main_app) + "/media/peak-rss.bin';\n" + R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const S = window.QuorvalenShell;
  const mark = (phase, extra) => S.core.invoke(')JS" + kMarkCommand + R"JS(', Object.assign({phase}, extra || {}));
  try {
    const words = new Uint32Array(SIZE / 4);
    for (let i = 0; i < words.length; i++) words[i] = Math.imul(i, 2654435761);
    const body = new Uint8Array(words.buffer);
    await mark('start');
    let size = 0;
    if (STORE) {
      size = (await S.core.invoke(')JS" + kStoreCommand + R"JS(', body, {headers: {
        'x-quorvalen-media-url': MEDIA_URL, 'x-quorvalen-owner-id': 'bench',
        'x-quorvalen-expected-size': String(SIZE)}})).size;
    } else {
      const bare = await fetch('bench-discard://localhost/body', {method: 'POST', body,
        headers: {'Content-Type': 'application/octet-stream'}});
      size = Number(await bare.text());
    }
    await mark('done', {size});
  } catch (error) {
    await mark('done', {error: String(error)});
  }
})();)JS";
}

std::uint64_t start_kib = 0;

void on_bare_discard(WebKitURISchemeRequest* request, gpointer) {
    const auto read = bench::read_and_discard_body(request);
    gtk::respond(request, read ? 200 : 400, "text/plain", read ? std::to_string(*read) : "unreadable",
                 bench::origin_or_any(request));
}

bool bench_handler(Shell& app, Invocation& invocation) {
    if (invocation.command == kStoreCommand) {
        run_native_media_cache_store(app, invocation);
        return true;
    }
    if (invocation.command != kMarkCommand) return false;
    const Json mark = std::get<Json>(invocation.payload);
    if (mark.value("phase", "") == "start") {
        // A new peak from the resident size now, with the page's body built.
        std::ofstream("/proc/self/clear_refs") << "5";
        start_kib = bench::status_kib("VmRSS:");
    } else if (mark.contains("error") || mark.value("size", std::uint64_t{0}) != kBodyBytes) {
        std::printf("benchmark failed: %s\n", mark.dump().c_str());
        app.exit(1);
    } else {
        std::printf("growth_kib=%llu\n", static_cast<unsigned long long>(bench::status_kib("VmHWM:") - start_kib));
        app.exit(0);
    }
    invocation.responder->resolve(nullptr);
    return true;
}

IpcBodyRule bench_body_rule(Shell& app, std::string_view command) {
    if (command == kStoreCommand) return media_store_body_rule(app.paths());
    return {};
}

// One phase in a process of its own, so that neither phase finds memory the other left behind.
int run_phase(int argc, char** argv, bool store) {
    const bench::ScratchDataHome data("media-store-peak-rss");
    if (!data.made()) return 1;
    ShellHooks hooks;
    hooks.invoke = bench_handler;
    hooks.ipc_body_rules = bench_body_rule;
    return bench::run_bench_shell(argc, argv, "media_store_peak_rss_bench", std::move(hooks), page_script(store),
                                  "bench-discard", on_bare_discard);
}

// The peak growth in KiB that a phase reports, or nothing when it failed. The phase ends with this
// process, killed or not; whatever else it says goes to standard error.
std::optional<std::uint64_t> phase_growth(const char* phase) {
    using namespace std::chrono_literals;
    e2e::ChildProcess::Options options;
    options.capture_output = true;
    e2e::ChildProcess run({"/proc/self/exe", phase}, options);
    if (!run.started()) return std::nullopt;
    std::optional<std::uint64_t> growth;
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (const auto line = run.read_line(deadline)) {
        if (line->starts_with("growth_kib=")) growth = std::stoull(line->substr(11));
        else std::fprintf(stderr, "%s\n", line->c_str());
    }
    if (run.wait(deadline) != std::optional<int>(0)) return std::nullopt;
    return growth;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--bare") return run_phase(argc, argv, false);
    if (argc > 1 && std::string_view(argv[1]) == "--store") return run_phase(argc, argv, true);
    const auto bare = phase_growth("--bare");
    const auto store = phase_growth("--store");
    if (!bare || !store) {
        std::puts("media_store_peak_rss: a phase failed");
        return 1;
    }
    const double ratio = (static_cast<double>(*store) - static_cast<double>(*bare)) / (kBodyBytes >> 10);
    std::printf("media_store_peak_rss: 1 GiB store through the bridge, peak RSS growth %.0f MiB; bare scheme handler "
                "reading and discarding it %.0f MiB; (store - bare) / body size %.3f (goal <= 0.1)\n",
                *store / 1024.0, *bare / 1024.0, ratio);
    return 0;
}
