// How late each time limit of the HTTPS client ends a stalled request, with the program's real
// limits, against a loopback TLS server. The baseline is one complete request to the same server
// in the same run; lateness is printed in ms and as a ratio to that baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fakes/loopback_https.hpp"

using namespace quorvalen;
using namespace quorvalen::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stall {
    const char* name;
    HttpRequestKind kind;
    std::string body;
    TlsTestServer::Handler handler;
};

}  // namespace

int main() {
    LoopbackHttps https;
    const TransferTimeLimits limits;  // the program's own

    TlsTestServer healthy(https.identity, answer_with(http_response(200)));
    std::vector<double> baseline_runs;
    for (int i = 0; i < 21; ++i) {
        const auto started = Clock::now();
        attempt_http_request(https.settings_for(healthy.port()), HttpRequestKind::ProbeIran, std::nullopt, {}, nullptr);
        baseline_runs.push_back(ms(Clock::now() - started));
    }
    std::nth_element(baseline_runs.begin(), baseline_runs.begin() + 10, baseline_runs.end());
    const double baseline = baseline_runs[10];
    std::printf("baseline: one complete request on loopback takes %.2f ms (median of 21)\n\n", baseline);

    const Stall stalls[] = {
        {"TLS never completes", HttpRequestKind::ProbeIran, "", [](TestConnection& c) { c.hold(); }},
        {"body never read", HttpRequestKind::PublishCurrent, std::string(32u << 20, 'u'),
         [](TestConnection& c) {
             c.handshake();
             c.hold();
         }},
        {"no response", HttpRequestKind::ProbeGlobal, "",
         [](TestConnection& c) {
             c.read_request();
             c.hold();
         }},
        {"body stops midway", HttpRequestKind::FetchCatalog, "",
         [](TestConnection& c) {
             c.read_request();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'b'));
             c.hold();
         }},
        {"body trickles", HttpRequestKind::FetchCatalog, "",
         [](TestConnection& c) {
             c.read_request();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
             while (c.pause(milliseconds(200)) && c.send("b")) {
             }
         }},
    };

    std::printf("%-22s %-18s %14s %12s %16s\n", "server", "limit fired", "after start ms", "late by ms",
                "late / baseline");
    for (const auto& stall : stalls) {
        TlsTestServer server(https.identity, stall.handler);
        const auto started = Clock::now();
        const auto attempt = attempt_http_request(https.settings_for(server.port(), limits), stall.kind,
                                                  std::nullopt, stall.body, nullptr);
        const auto returned = Clock::now();
        if (!attempt.limit) {
            std::printf("%-22s no limit fired\n", stall.name);
            continue;
        }
        const double late = ms(returned - attempt.limit_expired);
        std::printf("%-22s %-18s %14.1f %12.2f %16.2f\n", stall.name, transfer_limit_name(*attempt.limit),
                    ms(returned - started), late, late / baseline);
    }

    // A cancel flag raised while the request waits for its response.
    CancelFlag cancel;
    Clock::time_point raised;
    TlsTestServer waiting(https.identity, [&](TestConnection& c) {
        c.read_request();
        c.pause(milliseconds(500));
        raised = Clock::now();
        cancel.raise();
        c.hold();
    });
    attempt_http_request(https.settings_for(waiting.port()), HttpRequestKind::ProbeIran, std::nullopt, {}, &cancel);
    const double late = ms(Clock::now() - raised);
    std::printf("%-22s %-18s %14s %12.2f %16.2f\n", "cancel while waiting", "cancel", "-", late, late / baseline);
    return 0;
}
