#pragma once
// The program's game activity service on a test shell, with the live process table and an HTTPS
// client that fails at once, called from the trusted page in window main, for the benchmarks that
// time its commands and its stop.
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/dispatch_command.hpp"
#include "bench_processes.hpp"
#include "game_activity/game_activity_service.hpp"
#include "game_activity/service_bench.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::bench {

class RunningService {
public:
    RunningService() {
        game_activity::GameActivityServiceDeps deps;
        deps.http = std::make_shared<FailingHttpClient>();
        auto started = game_activity::start_game_activity_service(shell_, std::move(deps));
        if (!started) std::abort();
        state_ = *started;
        shell_.states().manage(state_);
        shell_.add_window("main", page_);
    }
    ~RunningService() { game_activity::stop_game_activity_service(*state_); }
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    // Seconds the stop takes.
    double stop_seconds() {
        return seconds([&] { game_activity::stop_game_activity_service(*state_); });
    }

    // The answer to `command` (nothing when it was refused) and the seconds from the call until it came.
    std::pair<std::optional<Json>, double> call(const std::string& command) {
        auto answered = std::make_shared<std::promise<std::optional<Json>>>();
        auto future = answered->get_future();
        Invocation invocation{.command = command, .caller = {"main", page_}};
        invocation.responder = std::make_shared<Responder>([answered](Result<InvokeReply> reply) {
            std::optional<Json> value;
            if (reply && std::holds_alternative<Json>(*reply)) value = std::get<Json>(*reply);
            answered->set_value(std::move(value));
        });
        const auto start = std::chrono::steady_clock::now();
        dispatch_command(shell_, invocation);
        invocation.responder.reset();
        auto value = future.get();
        return {std::move(value), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    // The detector thread's share of one core over `window`, without requests.
    double detector_share(std::chrono::seconds window) {
        const auto task = worker_tasks().at("ga-detector");
        const auto before = cost_of(task);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(window);
        const auto used = cost_of(task).cpu_ns - before.cpu_ns;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return 100.0 * static_cast<double>(used) / 1e9 / elapsed;
    }

private:
    testing::TempDir dir_;
    testing::TestShell shell_{dir_.path()};
    std::string page_ = "https://" + std::string(game_activity::primary_application_host()) + "/";
    std::shared_ptr<game_activity::GameActivityState> state_;
};

}  // namespace quorvalen::bench
