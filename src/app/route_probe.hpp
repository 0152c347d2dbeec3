#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_request.hpp"
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

inline constexpr const char* kRouteCheckerStoppedText = "The startup route checker stopped.";

struct RouteProbeRow {
    std::string id;  // "iran" or "global"
    bool reachable = false;
    std::uint64_t latency_ms = 0;
};

// {"id", "latencyMs", "reachable"}, in that order.
Json route_probe_row_json(const RouteProbeRow& row);

// What the probe needs from outside: one request of a route's kind (no token, no body, no
// cancel flag) and the monotonic clock.
struct RouteProbeDeps {
    std::function<std::optional<HttpResponse>(HttpRequestKind)> request;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

RouteProbeDeps route_probe_deps(HttpClientSettings settings);

// The client settings the program runs with: a managed HttpClientSettings state when one was
// registered (test runs), else the deployment's.
HttpClientSettings http_settings_of(Shell& app);

// One request; reachable when a status in 200..399 came back. Latency is measured around the
// request alone.
RouteProbeRow probe_route(std::string id, HttpRequestKind kind, const RouteProbeDeps& deps);

// Both routes at once ("global" on a thread of its own); the rows in the order iran, global.
Json probe_startup_routes_worker(const RouteProbeDeps& deps);

// The command's task: runs the worker on the runtime's blocking pool, waits for it and answers
// with the rows, or rejects with kRouteCheckerStoppedText when the worker gives none.
void answer_startup_route_probe(Shell& app, Responder& responder, const RouteProbeDeps& deps);

// The command `probe_startup_routes`; the dispatcher runs it on a task of the async runtime.
void probe_startup_routes(Shell& app, Invocation& invocation);

}  // namespace quorvalen
