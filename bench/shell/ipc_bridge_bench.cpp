// The IPC bridge in the real web view against a bare custom-scheme echo, in the same run: the
// round trip of a small JSON command and of a 16 MiB byte payload to native code and back, as
// medians of calls made in turn.
// It brings its own virtual display.
#include <cstdio>

#include "bench_shell.hpp"
#include "shell/gtk/scheme_handlers.hpp"

namespace {

using namespace quorvalen;

// Two granted names of the start page stand in for an echo and for the report, so the calls take
// the whole path: origin check, access check, routing.
constexpr const char* kEchoCommand = "arm_post_update_foreground";
constexpr const char* kReportCommand = "clear_post_update_foreground";
constexpr double kBigMiB = 16;

constexpr const char* kPageScript = R"JS((async () => {
  if (location.protocol !== 'quorvalen:') return;
  const S = window.QuorvalenShell;
  try {
    const small = { targetVersion: '0.1.32', attempt: 1 };
    const bare = (body, type) => fetch('bench-echo://localhost/echo', {
      method: 'POST', body, headers: { 'Content-Type': type }
    }).then(r => (type === 'application/json' ? r.json() : r.arrayBuffer()));
    // Batches of calls in turn, so that warm-up, drift and the load of the machine fall on both
    // sides alike; the median batch of each side resists stray slow calls. (The page's clock
    // ticks in whole milliseconds, hence batches rather than single small calls.)
    const median = (times) => times.sort((a, b) => a - b)[times.length >> 1];
    const compare = async (batches, perBatch, bridge, bare) => {
      for (let i = 0; i < 5; i++) { await bridge(); await bare(); }
      const bridgeTimes = [], bareTimes = [];
      for (let i = 0; i < batches; i++) {
        for (const [call, times] of i % 2 ? [[bridge, bridgeTimes], [bare, bareTimes]] : [[bare, bareTimes], [bridge, bridgeTimes]]) {
          const start = performance.now();
          for (let k = 0; k < perBatch; k++) await call();
          times.push((performance.now() - start) / perBatch);
        }
      }
      return [median(bridgeTimes), median(bareTimes)];
    };
    const big = new Uint8Array(16 * 1024 * 1024);
    for (let i = 0; i < big.length; i += 4096) big[i] = i & 255;
    const checkSize = (reply) => { if (reply.byteLength !== big.length) throw new Error('echo lost bytes'); };
    const bridgeJson = () => S.core.invoke(')JS" "arm_post_update_foreground" R"JS(', small);
    const bareJson = () => bare(JSON.stringify(small), 'application/json');
    const bridgeBytes = async () => checkSize(await S.core.invoke(')JS" "arm_post_update_foreground" R"JS(', big));
    const bareBytes = async () => checkSize(await bare(big, 'application/octet-stream'));
    const report = {};
    [report.jsonBridgeMs, report.jsonBareMs] = await compare(101, 20, bridgeJson, bareJson);
    [report.bytesBridgeMs, report.bytesBareMs] = await compare(15, 1, bridgeBytes, bareBytes);
    await S.core.invoke(')JS" "clear_post_update_foreground" R"JS(', report);
  } catch (error) {
    await S.core.invoke(')JS" "clear_post_update_foreground" R"JS(', { error: String(error) });
  }
})();)JS";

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
            invocation.responder->resolve(std::get<Json>(invocation.payload));
        }
        return true;
    }
    if (invocation.command == kReportCommand) {
        const Json report = std::get<Json>(invocation.payload);
        if (report.contains("error")) {
            std::printf("benchmark failed: %s\n", report["error"].get<std::string>().c_str());
        } else {
            const double json_bridge = report["jsonBridgeMs"].get<double>();
            const double json_bare = report["jsonBareMs"].get<double>();
            const double bytes_bridge = report["bytesBridgeMs"].get<double>();
            const double bytes_bare = report["bytesBareMs"].get<double>();
            // A round trip carries the payload twice: to native code and back.
            const auto mib_per_s = [](double ms) { return 2 * kBigMiB / (ms / 1000); };
            std::printf("small JSON round trip: bridge %.3f ms, bare scheme echo %.3f ms, ratio %.2f (goal <= 1.1)\n",
                        json_bridge, json_bare, json_bridge / json_bare);
            std::printf("16 MiB bytes round trip: bridge %.1f ms (%.0f MiB/s), bare scheme echo %.1f ms (%.0f MiB/s), "
                        "ratio %.2f (goal <= 1.2)\n",
                        bytes_bridge, mib_per_s(bytes_bridge), bytes_bare, mib_per_s(bytes_bare),
                        bytes_bridge / bytes_bare);
        }
        invocation.responder->resolve(nullptr);
        app.exit(report.contains("error") ? 1 : 0);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ShellHooks hooks;
    hooks.invoke = bench_handler;
    hooks.ipc_body_rules = bench_body_rule;
    return bench::run_bench_shell(argc, argv, "ipc_bridge_bench", std::move(hooks), kPageScript, "bench-echo",
                                  on_bare_echo);
}
