#include "app/route_probe.hpp"

#include <thread>

namespace quorvalen {

Json route_probe_row_json(const RouteProbeRow& row) {
    Json json = Json::object();
    json["id"] = row.id;
    json["latencyMs"] = row.latency_ms;
    json["reachable"] = row.reachable;
    return json;
}

RouteProbeDeps route_probe_deps(HttpClientSettings settings) {
    RouteProbeDeps deps;
    deps.request = [settings = std::move(settings)](HttpRequestKind kind) {
        return http_request(settings, kind, std::nullopt, {}, nullptr);
    };
    return deps;
}

HttpClientSettings http_settings_of(Shell& app) {
    if (const auto settings = app.state<HttpClientSettings>()) return *settings;
    return deployment_http_settings();
}

RouteProbeRow probe_route(std::string id, HttpRequestKind kind, const RouteProbeDeps& deps) {
    const auto start = deps.now();
    const auto response = deps.request(kind);
    const auto elapsed = std::max(deps.now() - start, std::chrono::steady_clock::duration::zero());
    RouteProbeRow row;
    row.id = std::move(id);
    row.reachable = response && response->status - 200u < 200u;
    row.latency_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return row;
}

Json probe_startup_routes_worker(const RouteProbeDeps& deps) {
    std::optional<RouteProbeRow> global_row;
    std::thread global([&] {
        try {
            global_row = probe_route("global", HttpRequestKind::ProbeGlobal, deps);
        } catch (...) {
            // The substitute row below stands in for it.
        }
    });
    // Joined on every path, also when the "iran" probe throws.
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{global};

    const RouteProbeRow iran = probe_route("iran", HttpRequestKind::ProbeIran, deps);
    global.join();
    return Json::array({route_probe_row_json(iran),
                        route_probe_row_json(global_row.value_or(RouteProbeRow{"global", false, 0}))});
}

void answer_startup_route_probe(Shell& app, Responder& responder, const RouteProbeDeps& deps) {
    auto worker = app.runtime().spawn_blocking([deps] { return probe_startup_routes_worker(deps); });
    try {
        responder.resolve(worker.get());
    } catch (...) {
        responder.reject(kRouteCheckerStoppedText);
    }
}

void probe_startup_routes(Shell& app, Invocation& invocation) {
    answer_startup_route_probe(app, *invocation.responder, route_probe_deps(http_settings_of(app)));
}

}  // namespace quorvalen
