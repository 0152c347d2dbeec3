// media_cache_ui: what the media cache's heaviest work costs the UI thread and the program's memory,
// with the real shell and web view on a virtual display of its own. A thread with an X connection
// of its own pings the main window (_NET_WM_PING) every 10 ms throughout and times the answers of
// GTK's main loop: first 3 s of idle, the baseline of the same run, then while the page reads a
// 1 GiB entry, stores a 60 MiB body, and stores while another process holds the owner folder's lock
// for 3 s. Goal: the longest answer of each within 100 ms of the idle median. Then the page reads
// one 60 MiB entry 16 times at once; goal: the program's peak RSS grows by 64 MiB at most. For
// comparison, the same file 16 times at once from a bare scheme handler that answers it whole as
// GIO's own file stream, which the engine reads ahead of the page as fast as the disk gives it.
// Last, one read and one bare stream of that entry, to compare their times.
// Run: build/bench/shell/media_cache_ui_bench (about a minute; 1 GiB of disk in the working folder).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/media_cache_commands.hpp"
#include "bench_shell.hpp"
#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "native_media_cache/media_cache_file.hpp"
#include "native_media_cache/media_cache_paths.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/scheme_handlers.hpp"
#include "support/clock.hpp"
#include "wm_ping_watcher.hpp"
// Last: it defines Status as a macro.
#include <gdk/gdkx.h>

namespace {

using namespace quorvalen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kLargeEntry = std::uint64_t{1} << 30;
constexpr std::uint64_t kStoreBody = 60 * kMiB;
constexpr int kConcurrentReads = 16;
constexpr const char* kOwner = "bench";
constexpr auto kLockHeld = 3s;
// Granted names of the start page stand in for the cache commands and the marks between phases,
// so that every call takes the bridge's whole road and the cache's worker.
constexpr const char* kStoreCommand = "arm_post_update_foreground";
constexpr const char* kReadCommand = "probe_startup_routes";
constexpr const char* kMarkCommand = "clear_post_update_foreground";

std::string media_url(const char* name) {
    return "https://" + std::string(deployment::host_main_app) + "/media/" + name;
}

std::string page_script(bool bare) {
    return "const GIB_URL = '" + media_url("large.bin") + "', GIB = " + std::to_string(kLargeEntry) +
           ", STORE_URL = '" + media_url("stored.bin") + "', STORE = " + std::to_string(kStoreBody) +
           ", LOCK_URL = '" + media_url("locked.bin") + "', READS = " + std::to_string(kConcurrentReads) +
           ", BARE = " + (bare ? "true" : "false") + ";\n" + "const STORE_COMMAND = '" + kStoreCommand +
           "', READ_COMMAND = '" + kReadCommand + "', MARK_COMMAND = '" + kMarkCommand + "', OWNER = '" + kOwner +
           "';\n" + R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const S = window.QuorvalenShell;
  const mark = (phase, extra) => S.core.invoke(MARK_COMMAND, Object.assign({phase}, extra || {}));
  const pause = ms => new Promise(resolve => setTimeout(resolve, ms));
  const read = (url, size) => S.core.invoke(READ_COMMAND, {url, ownerId: OWNER, expectedSize: size});
  const store = (url, body) => S.core.invoke(STORE_COMMAND, body, {headers: {
    'x-quorvalen-media-url': url, 'x-quorvalen-owner-id': OWNER, 'x-quorvalen-expected-size': String(body.length)}});
  // What the engine itself holds and takes: a bare handler answers the entry's body file as GIO's
  // own file stream.
  const bare = () => fetch('bench-file://localhost/stored', {method: 'POST'}).then(r => r.arrayBuffer());
  const total = sizes => sizes.reduce((a, b) => a + b, 0);
  const results = {};
  try {
    await pause(1000);
    await mark('idle');
    await pause(3000);
    if (BARE) {
      await mark('16 bare file streams of the entry at once');
      results.reads = total(await Promise.all(Array.from({length: READS}, () => bare().then(b => b.byteLength))));
      await mark('one bare file stream of the entry');
      results.single = (await bare()).byteLength;
    } else {
      await mark('1 GiB read');
      results.read = (await read(GIB_URL, GIB)).byteLength;
      const body = new Uint8Array(STORE);
      for (let i = 0; i < STORE; i += 4096) body[i] = i & 255;
      await mark('60 MiB store');
      results.store = (await store(STORE_URL, body)).size;
      await mark('store while another process holds the lock 3 s');
      results.locked = (await store(LOCK_URL, new Uint8Array(1024))).size;
      await mark('16 reads of a 60 MiB entry at once');
      results.reads = total(await Promise.all(Array.from({length: READS}, () => read(STORE_URL, STORE).then(b => b.byteLength))));
      await mark('one read of the entry');
      results.single = (await read(STORE_URL, STORE)).byteLength;
    }
  } catch (error) {
    results.error = String(error);
  }
  await mark('done', results);
})();)JS";
}

// An entry written before the program starts, as a store would leave it.
Result<void> put_entry(const char* name, std::uint64_t size) {
    const XdgPathService paths{std::string(deployment::identifier)};
    auto names = normalize_media_url(paths, built_in_media_hosts(), kOwner, media_url(name));
    if (!names) return fail(names.error());
    {
        std::ofstream body(names->body_path, std::ios::binary);
        std::string chunk(4 * kMiB, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::uint64_t written = 0; written < size; written += chunk.size()) body.write(chunk.data(), chunk.size());
        if (!body.flush()) return fail("could not write the body");
    }
    const auto now = unix_ms_from_timespec(read_realtime_clock());
    auto record = media_entry_to_json_bytes({names->canonical_url, "application/octet-stream", size, *now});
    if (!record) return fail(record.error());
    return write_media_cache_file(names->metadata_path, *record);
}

struct Phase {
    std::string name;
    Clock::time_point start;
};

struct Run {
    std::unique_ptr<bench::WmPingWatcher> pings;
    std::vector<Phase> phases;
    std::unique_ptr<e2e::ChildProcess> lock_holder;
    std::uint64_t reads_start_kib = 0;
    // Peak RSS growth of the phase that just ended, when it measured one.
    std::vector<std::pair<std::string, double>> growth_mib;
    bool bare = false;
    int exit_code = 1;
};

Run& run_state() {
    static Run run;
    return run;
}

std::uint32_t main_window_xid(Shell& app) {
    const auto window = std::dynamic_pointer_cast<gtk::GtkWebWindow>(app.window("main"));
    if (!window) return 0;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
    return gdk_window != nullptr ? static_cast<std::uint32_t>(gdk_x11_window_get_xid(gdk_window)) : 0;
}

// Another process takes the owner folder's lock and keeps it; back once it holds it.
bool hold_owner_lock() {
    const XdgPathService paths{std::string(deployment::identifier)};
    const auto root = open_media_cache(paths);
    const auto key = media_owner_key(kOwner);
    if (!root || !key) return false;
    e2e::ChildProcess::Options options;
    options.capture_output = true;
    const std::string hold = "echo locked; sleep " + std::to_string(kLockHeld.count());
    run_state().lock_holder =
        std::make_unique<e2e::ChildProcess>(std::vector<std::string>{"flock", "-x", (*root / *key).string(), "-c", hold},
                                            options);
    const auto line = run_state().lock_holder->read_line(Clock::now() + 10s);
    return line && *line == "locked";
}

void report(const Json& results, bool bare) {
    auto& run = run_state();
    const auto end = Clock::now();
    const auto is = [&](const char* key, std::uint64_t value) { return results.value(key, std::uint64_t{0}) == value; };
    const bool complete = is("reads", kStoreBody * kConcurrentReads) && is("single", kStoreBody) &&
                          (bare || (is("read", kLargeEntry) && is("store", kStoreBody) && is("locked", 1024)));
    if (!complete) {
        std::printf("media_cache_ui: the page did not finish its work: %s\n", results.dump().c_str());
        return;
    }
    double idle_median = 0;
    double worst_excess = 0;
    for (std::size_t i = 0; i < run.phases.size(); ++i) {
        const auto& phase = run.phases[i];
        const auto until = i + 1 < run.phases.size() ? run.phases[i + 1].start : end;
        const auto samples = run.pings->samples(phase.start, until);
        const auto figures = bench::ping_figures(samples);
        if (i == 0) idle_median = figures.median;
        const auto late = std::count_if(samples.begin(), samples.end(), [&](const auto& sample) {
            return std::chrono::duration<double, std::milli>(sample.answer).count() > idle_median + 100;
        });
        std::printf("  %-50s %6zu %8.2f %8.2f %8.2f %6td %10.2f\n", phase.name.c_str(), figures.count, figures.median,
                    figures.p99, figures.max, late, std::chrono::duration<double>(until - phase.start).count());
        if (!bare && i >= 1 && i <= 3) worst_excess = std::max(worst_excess, figures.max - idle_median);
    }
    if (!bare) std::printf("worst_excess_ms=%.2f\n", worst_excess);
    std::printf("growth_mib=%.1f\n", run.growth_mib.at(0).second);
    run.exit_code = 0;
}

bool bench_handler(Shell& app, Invocation& invocation) {
    if (invocation.command == kStoreCommand) {
        run_native_media_cache_store(app, invocation);
        return true;
    }
    const Json* args = std::get_if<Json>(&invocation.payload);
    // The start page makes these calls of its own too; only the benchmark's reach the cache.
    if (invocation.command == kReadCommand && args != nullptr && args->contains("url")) {
        run_native_media_cache_read(app, invocation);
        return true;
    }
    if (invocation.command != kMarkCommand && invocation.command != kReadCommand) return false;
    if (invocation.command == kMarkCommand && args != nullptr && args->contains("phase")) {
        auto& run = run_state();
        const std::string phase = (*args)["phase"];
        if (!run.pings) run.pings = std::make_unique<bench::WmPingWatcher>("", main_window_xid(app));
        if (phase.starts_with("store while") && !hold_owner_lock()) std::printf("media_cache_ui: the lock was not taken\n");
        if (!run.phases.empty() && run.phases.back().name.starts_with("16 ")) {
            run.growth_mib.emplace_back(run.phases.back().name,
                                        static_cast<double>(bench::status_kib("VmHWM:") - run.reads_start_kib) / 1024.0);
        }
        if (phase.starts_with("16 ")) {
            std::ofstream("/proc/self/clear_refs") << "5";
            run.reads_start_kib = bench::status_kib("VmRSS:");
        }
        if (phase == "done") {
            report(*args, run.bare);
            app.exit(run.exit_code);
        } else {
            // From here, once this turn of the UI thread is over.
            run.phases.push_back({phase, Clock::now()});
        }
    }
    invocation.responder->resolve(nullptr);
    return true;
}

// The stored 60 MiB entry's body as GIO's file stream, with its length.
void on_bare_file(WebKitURISchemeRequest* request, gpointer) {
    const XdgPathService paths{std::string(deployment::identifier)};
    auto names = normalize_media_url(paths, built_in_media_hosts(), kOwner, media_url("stored.bin"));
    GFile* file = names ? g_file_new_for_path(names->body_path.c_str()) : nullptr;
    GFileInputStream* stream = file != nullptr ? g_file_read(file, nullptr, nullptr) : nullptr;
    if (file != nullptr) g_object_unref(file);
    if (stream == nullptr) {
        gtk::respond(request, 404, "text/plain", "missing", bench::origin_or_any(request));
        return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), kStoreBody);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", bench::origin_or_any(request).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

IpcBodyRule bench_body_rule(Shell& app, std::string_view command) {
    if (command == kStoreCommand) return media_store_body_rule(app.paths());
    return {};
}

// One side in a process of its own, so that neither finds memory the other left behind.
int run_side(int argc, char** argv, bool bare) {
    run_state().bare = bare;
    ShellHooks hooks;
    hooks.invoke = bench_handler;
    hooks.ipc_body_rules = bench_body_rule;
    const int code = bench::run_bench_shell(argc, argv, "media_cache_ui_bench", std::move(hooks), page_script(bare),
                                            "bench-file", on_bare_file);
    run_state().pings.reset();
    run_state().lock_holder.reset();
    return code == 0 ? run_state().exit_code : code;
}

// Runs a side and passes its table on; its figures (name=value lines) come back.
std::optional<std::map<std::string, double>> side(const char* which) {
    e2e::ChildProcess::Options options;
    options.capture_output = true;
    e2e::ChildProcess run({"/proc/self/exe", which}, options);
    if (!run.started()) return std::nullopt;
    std::map<std::string, double> figures;
    const auto deadline = Clock::now() + 1200s;
    while (const auto line = run.read_line(deadline)) {
        const auto equals = line->find('=');
        if (line->starts_with("  ") || line->starts_with("media_cache_ui")) {
            std::printf("%s\n", line->c_str());
        } else if (equals != std::string::npos && line->find(' ') == std::string::npos) {
            figures[line->substr(0, equals)] = std::stod(line->substr(equals + 1));
        }
    }
    if (run.wait(deadline) != std::optional<int>(0)) return std::nullopt;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--cache") return run_side(argc, argv, false);
    if (argc > 1 && std::string_view(argv[1]) == "--bare") return run_side(argc, argv, true);
    const bench::ScratchDataHome data("media-cache-ui");
    if (!data.made()) return 1;
    for (const auto& [name, size] : {std::pair{"large.bin", kLargeEntry}, std::pair{"stored.bin", kStoreBody}}) {
        if (auto put = put_entry(name, size); !put) {
            std::printf("media_cache_ui: %s\n", put.error().c_str());
            return 1;
        }
    }
    std::printf("media_cache_ui: _NET_WM_PING answers of the main window every 10 ms, in ms\n");
    std::printf("  %-50s %6s %8s %8s %8s %6s %10s\n", "phase", "pings", "median", "p99", "longest", "late",
                "took (s)");
    std::printf("  (late: answers more than 100 ms beyond the idle median)\n");
    const auto cache = side("--cache");
    std::printf("  the same engine and file with a bare handler (GIO's file stream), in a process of its own:\n");
    const auto bare = side("--bare");
    if (!cache || !bare) {
        std::printf("media_cache_ui: a side failed\n");
        return 1;
    }
    std::printf("  longest answer beyond the idle median while reading, storing and waiting for the lock: %.2f ms "
                "(goal <= 100)\n",
                cache->at("worst_excess_ms"));
    std::printf("  %d reads of one 60 MiB entry at once: peak RSS grew %.1f MiB (goal <= 64); %d bare file streams of "
                "it: %.1f MiB\n",
                kConcurrentReads, cache->at("growth_mib"), kConcurrentReads, bare->at("growth_mib"));
    return 0;
}
