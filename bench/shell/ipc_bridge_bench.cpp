// The IPC bridge in the real web view against a bare custom-scheme echo, in the same run: the
// round trip of a small JSON command, one call in flight at a time and then 16 at once, and of a
// 16 MiB byte payload, to native code and back. It brings its own virtual display:
// `build/bench/shell/ipc_bridge_bench [--calls N] [--loops N] [--small]`.
// Each loop times N calls of each side (2,000 unless told) in blocks of 200 taken in turn, so that
// the page's clock, which ticks in whole milliseconds, costs nothing and the machine's spells fall
// on both sides; the figures are the medians of the loops. --small leaves out the 16 MiB round
// trip, for a profiler's run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_shell.hpp"
#include "shell/gtk/scheme_handlers.hpp"

namespace {

using namespace quorvalen;

// Two granted names of the start page stand in for an echo and for the report, so the calls take
// the whole path: origin check, access check, routing.
constexpr const char* kEchoCommand = "arm_post_update_foreground";
constexpr const char* kReportCommand = "clear_post_update_foreground";
constexpr double kBigMiB = 16;

// @CALLS@, @LOOPS@ and @BYTES@ stand for the command line's choices.
constexpr const char* kPageScript = R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const S = window.QuorvalenShell;
  try {
    const calls = @CALLS@, loops = @LOOPS@, bytes = @BYTES@;
    const small = { targetVersion: '0.1.32', attempt: 1 };
    const bare = (body, type) => fetch('bench-echo://localhost/echo', {
      method: 'POST', body, headers: { 'Content-Type': type }
    }).then(r => (type === 'application/json' ? r.json() : r.arrayBuffer()));
    // `count` calls, `inFlight` of them at a time: the total time, ms.
    const timeCalls = async (call, count, inFlight) => {
      let started = 0;
      const worker = async () => { while (started < count) { started++; await call(); } };
      const start = performance.now();
      await Promise.all(Array.from({ length: inFlight }, worker));
      return performance.now() - start;
    };
    // Each loop gives both sides `count` calls in blocks of at most 200, side by side in the order
    // bridge, bare, bare, bridge, ...: the machine's slower and faster spells, which last longer
    // than a block, then fall on both sides alike. Rows of [bridge, bare] times per call.
    const compare = async (count, inFlight, bridge, bare) => {
      const block = Math.min(count, 200);
      await timeCalls(bridge, block, inFlight);
      await timeCalls(bare, block, inFlight);
      const rows = [];
      for (let i = 0; i < loops; i++) {
        let bridgeTime = 0, bareTime = 0;
        for (let done = 0, turn = 0; done < count; done += block, turn++) {
          const n = Math.min(block, count - done);
          if (turn % 2) {
            bareTime += await timeCalls(bare, n, inFlight);
            bridgeTime += await timeCalls(bridge, n, inFlight);
          } else {
            bridgeTime += await timeCalls(bridge, n, inFlight);
            bareTime += await timeCalls(bare, n, inFlight);
          }
        }
        rows.push([bridgeTime / count, bareTime / count]);
      }
      return rows;
    };
    const bridgeJson = () => S.core.invoke(')JS" "arm_post_update_foreground" R"JS(', small);
    const bareJson = () => bare(JSON.stringify(small), 'application/json');
    const report = {};
    report.json1 = await compare(calls, 1, bridgeJson, bareJson);
    report.json16 = await compare(calls, 16, bridgeJson, bareJson);
    // Made only for its own round trip, so that the small calls run on the page's heap without it.
    if (bytes) {
      const big = new Uint8Array(16 * 1024 * 1024);
      for (let i = 0; i < big.length; i += 4096) big[i] = i & 255;
      const checkSize = (reply) => { if (reply.byteLength !== big.length) throw new Error('echo lost bytes'); };
      const bridgeBytes = async () => checkSize(await S.core.invoke(')JS" "arm_post_update_foreground" R"JS(', big));
      const bareBytes = async () => checkSize(await bare(big, 'application/octet-stream'));
      report.bytes = await compare(1, 1, bridgeBytes, bareBytes);
    }
    await S.core.invoke(')JS" "clear_post_update_foreground" R"JS(', report);
  } catch (error) {
    await S.core.invoke(')JS" "clear_post_update_foreground" R"JS(', { error: String(error) });
  }
})();)JS";

struct Series {
    double bridge = 0;  // median time per call, ms
    double bare = 0;
    double ratio = 0;  // of the medians
    double lowest_ratio = 0;
    double highest_ratio = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rows of [bridge, bare] times, one per loop.
Series summarise(const Json& rows) {
    std::vector<double> bridge, bare, ratios;
    for (const auto& row : rows) {
        bridge.push_back(row[0].get<double>());
        bare.push_back(row[1].get<double>());
        ratios.push_back(bridge.back() / bare.back());
    }
    Series series{median(bridge), median(bare)};
    series.ratio = series.bridge / series.bare;
    series.lowest_ratio = *std::min_element(ratios.begin(), ratios.end());
    series.highest_ratio = *std::max_element(ratios.begin(), ratios.end());
    return series;
}

void print_small(const char* what, const Json& rows) {
    const Series s = summarise(rows);
    std::printf("small JSON round trip, %s: bridge %.1f us, bare scheme echo %.1f us a call, ratio %.3f "
                "(loops %.3f to %.3f; goal <= 1.1)\n",
                what, s.bridge * 1000, s.bare * 1000, s.ratio, s.lowest_ratio, s.highest_ratio);
}

void print_report(const Json& report) {
    const std::size_t loops = report["json1"].size();
    std::printf("medians of %zu loops of each side, times per call\n", loops);
    print_small("one call in flight", report["json1"]);
    print_small("16 calls in flight", report["json16"]);
    if (!report.contains("bytes")) return;
    const Series s = summarise(report["bytes"]);
    // A round trip carries the payload twice: to native code and back.
    const auto mib_per_s = [](double ms) { return 2 * kBigMiB / (ms / 1000); };
    std::printf("16 MiB bytes round trip: bridge %.1f ms (%.0f MiB/s), bare scheme echo %.1f ms (%.0f MiB/s), "
                "ratio %.3f (loops %.3f to %.3f; goal <= 1.2)\n",
                s.bridge, mib_per_s(s.bridge), s.bare, mib_per_s(s.bare), s.ratio, s.lowest_ratio, s.highest_ratio);
}

void on_bare_echo(WebKitURISchemeRequest* request, gpointer) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, "Content-Type");
    const std::string origin = bench::origin_or_any(request);
    if (std::string_view(webkit_uri_scheme_request_get_http_method(request)) == "OPTIONS") {
        gtk::respond(request, 204, "text/plain", "", origin);
        return;
    }
    auto body = bench::read_whole_body(request);
    if (!body) {
        gtk::respond(request, 400, "text/plain", "unreadable body", origin);
        return;
    }
    gtk::respond(request, 200, type == nullptr ? "application/octet-stream" : type, std::move(*body), origin);
}

// The echo takes bytes, as a command that takes bytes would.
IpcBodyRule bench_body_rule(Shell&, std::string_view command) {
    if (command == kEchoCommand) return IpcBodyRule{.raw_limit = std::uint64_t{64} << 20};
    return {};
}

bool bench_handler(Shell& app, Invocation& invocation) {
    if (invocation.command == kEchoCommand) {
        if (auto* bytes = std::get_if<RawBytes>(&invocation.payload)) {
            invocation.responder->resolve_bytes(std::move(bytes->bytes));
        } else {
            invocation.responder->resolve(std::move(std::get<Json>(invocation.payload)));
        }
        return true;
    }
    if (invocation.command == kReportCommand) {
        const Json report = std::get<Json>(invocation.payload);
        if (report.contains("error")) {
            std::printf("benchmark failed: %s\n", report["error"].get<std::string>().c_str());
        } else {
            print_report(report);
        }
        invocation.responder->resolve(nullptr);
        app.exit(report.contains("error") ? 1 : 0);
        return true;
    }
    return false;
}

void replace(std::string& text, std::string_view placeholder, std::string_view value) {
    text.replace(text.find(placeholder), placeholder.size(), value);
}

// Takes "--calls N" and "--loops N" out of the arguments; false for a bad count.
bool take_count(std::vector<char*>& args, const char* flag, int& count) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (std::strcmp(args[i], flag) != 0) continue;
        char* end = nullptr;
        const long value = std::strtol(args[i + 1], &end, 10);
        if (*end != '\0' || value < 1 || value > 1'000'000) return false;
        count = static_cast<int>(value);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    int calls = 2000;
    int loops = 7;
    const auto small_only = std::find_if(args.begin(), args.end(), [](const char* arg) { return std::strcmp(arg, "--small") == 0; });
    const bool bytes = small_only == args.end();
    if (!bytes) args.erase(small_only);
    if (!take_count(args, "--calls", calls) || !take_count(args, "--loops", loops)) {
        std::fprintf(stderr, "usage: ipc_bridge_bench [--calls N] [--loops N] [--small]\n");
        return 2;
    }
    std::string script = kPageScript;
    replace(script, "@CALLS@", std::to_string(calls));
    replace(script, "@LOOPS@", std::to_string(loops));
    replace(script, "@BYTES@", bytes ? "true" : "false");
    ShellHooks hooks;
    hooks.invoke = bench_handler;
    hooks.ipc_body_rules = bench_body_rule;
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return bench::run_bench_shell(count, args.data(), "ipc_bridge_bench", std::move(hooks), std::move(script),
                                  "bench-echo", on_bare_echo);
}
