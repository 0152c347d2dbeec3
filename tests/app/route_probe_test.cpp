#include "app/route_probe.hpp"

#include <gtest/gtest.h>

#include <future>

#include "fakes/loopback_https.hpp"
#include "harness/ipc_call.hpp"

namespace quorvalen {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A clock that moves only when told.
struct ManualClock {
    std::shared_ptr<std::atomic<steady_clock::rep>> ticks = std::make_shared<std::atomic<steady_clock::rep>>(0);
    std::function<steady_clock::time_point()> reader() const {
        return [ticks = ticks] { return steady_clock::time_point(steady_clock::duration(ticks->load())); };
    }
    void advance(steady_clock::duration d) const { *ticks += d.count(); }
};

RouteProbeDeps answering(std::optional<std::uint32_t> iran, std::optional<std::uint32_t> global) {
    RouteProbeDeps deps;
    deps.request = [=](HttpRequestKind kind) -> std::optional<HttpResponse> {
        const auto status = kind == HttpRequestKind::ProbeIran ? iran : global;
        if (!status) return std::nullopt;
        return HttpResponse{*status, "dropped"};
    };
    return deps;
}

TEST(RouteProbe, ReachableOnlyForAnAnswerFrom200To399) {
    const std::pair<std::optional<std::uint32_t>, bool> cases[] = {
        {200, true},  {204, true},  {301, true},  {302, true},   {399, true},           {199, false},
        {100, false}, {400, false}, {404, false}, {503, false},  {0, false},            {std::nullopt, false},
    };
    for (const auto& [status, reachable] : cases) {
        SCOPED_TRACE(status ? std::to_string(*status) : "no result");
        const auto row = probe_route("iran", HttpRequestKind::ProbeIran, answering(status, status));
        EXPECT_EQ(row.id, "iran");
        EXPECT_EQ(row.reachable, reachable);
    }
}

TEST(RouteProbe, LatencyIsWholeMillisecondsAroundTheRequest) {
    const std::pair<steady_clock::duration, std::uint64_t> cases[] = {
        {std::chrono::microseconds(999), 0},
        {std::chrono::nanoseconds(1'999'999), 1},
        {std::chrono::seconds(3) + std::chrono::microseconds(7), 3000},
        {-milliseconds(5), 0},  // a clock that went back saturates at zero
    };
    for (const auto& [took, expected] : cases) {
        ManualClock clock;
        RouteProbeDeps deps;
        deps.now = clock.reader();
        deps.request = [&, took = took](HttpRequestKind) -> std::optional<HttpResponse> {
            clock.advance(took);
            return std::nullopt;
        };
        const auto row = probe_route("global", HttpRequestKind::ProbeGlobal, deps);
        EXPECT_EQ(row.latency_ms, expected);
        EXPECT_FALSE(row.reachable);
    }
}

TEST(RouteProbe, BothRoutesRunAtOnceAndIranIsListedFirst) {
    // The iran request waits for the global one to finish: this only completes when both run at
    // the same time, and the global row is done first.
    std::promise<void> global_done;
    auto global_finished = global_done.get_future().share();
    RouteProbeDeps deps;
    deps.request = [&](HttpRequestKind kind) -> std::optional<HttpResponse> {
        if (kind == HttpRequestKind::ProbeGlobal) {
            global_done.set_value();
            return HttpResponse{503, {}};
        }
        if (global_finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
        return HttpResponse{200, {}};
    };
    const Json rows = probe_startup_routes_worker(deps);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "iran");
    EXPECT_EQ(rows[0]["reachable"], true);
    EXPECT_EQ(rows[1]["id"], "global");
    EXPECT_EQ(rows[1]["reachable"], false);
}

TEST(RouteProbe, AGlobalProbeThatEndsAbnormallyGetsTheSubstituteRow) {
    ManualClock clock;
    RouteProbeDeps deps;
    deps.now = clock.reader();
    deps.request = [](HttpRequestKind kind) -> std::optional<HttpResponse> {
        if (kind == HttpRequestKind::ProbeGlobal) throw std::runtime_error("probe thread failed");
        return HttpResponse{301, {}};
    };
    EXPECT_EQ(probe_startup_routes_worker(deps).dump(),
              R"([{"id":"iran","latencyMs":0,"reachable":true},{"id":"global","latencyMs":0,"reachable":false}])");
}

class RouteProbeCommand : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TestShell app{dir.path()};
    std::vector<Result<InvokeReply>> answers;

    Responder::Deliver collect() {
        return [this](Result<InvokeReply> reply) { answers.push_back(std::move(reply)); };
    }
};

TEST_F(RouteProbeCommand, AnswersWithTheRows) {
    ManualClock clock;
    RouteProbeDeps deps = answering(200, std::nullopt);
    deps.now = clock.reader();
    {
        Responder call(collect());
        answer_startup_route_probe(app, call, deps);
    }
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value()) << answers[0].error();
    EXPECT_EQ(std::get<Json>(*answers[0]).dump(),
              R"([{"id":"iran","latencyMs":0,"reachable":true},{"id":"global","latencyMs":0,"reachable":false}])");
}

TEST_F(RouteProbeCommand, RejectsWhenTheCheckerStops) {
    RouteProbeDeps throwing;
    throwing.request = [](HttpRequestKind kind) -> std::optional<HttpResponse> {
        if (kind == HttpRequestKind::ProbeIran) throw std::runtime_error("worker failed");
        return HttpResponse{200, {}};
    };
    {
        Responder call(collect());
        answer_startup_route_probe(app, call, throwing);
    }
    // A runtime that no longer takes blocking work: the job is refused.
    app.runtime().shutdown();
    {
        Responder call(collect());
        answer_startup_route_probe(app, call, answering(200, 200));
    }
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kRouteCheckerStoppedText);
    }
}

// The whole road: the start page's call through the access check and the dispatcher to the real
// client, against a loopback server that answers each host differently.
TEST_F(RouteProbeCommand, ProbesBothHostsOverHttps) {
    testing::LoopbackHttps https;
    const std::string iran_host = https.base.iran_host;
    testing::TlsTestServer server(https.identity, [&](testing::TestConnection& c) {
        const auto request = c.read_request();
        if (!request) return;
        const bool iran = request->find("\r\nHost: " + iran_host + "\r\n") != std::string::npos;
        c.send(testing::http_response(iran ? 302 : 404, "", iran ? "Location: /app\r\n" : ""));
        c.hold();
    });
    app.states().manage(std::make_shared<HttpClientSettings>(https.settings_for(server.port())));
    testing::IpcCaller ipc(app);
    const auto reply = ipc.call_json("main", testing::start_page_url(), "probe_startup_routes");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const Json& rows = *reply;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "iran");
    EXPECT_EQ(rows[0]["reachable"], true);
    EXPECT_EQ(rows[1]["id"], "global");
    EXPECT_EQ(rows[1]["reachable"], false);
    server.stop();
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace quorvalen
