// What the three game activity workers cost while nothing happens: the service runs on temporary
// folders with the live process table and an HTTPS client that fails at once; after it settles,
// each worker's CPU time and voluntary context switches are read over a minute with no requests.
// The baseline is zero: an idle program should cost nothing. Optional argument: the seconds to
// measure (60 by default).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "game_activity/game_activity_service.hpp"
#include "game_activity/service_bench.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

using namespace quorvalen;
using bench::cost_of;
using bench::FailingHttpClient;
using bench::ThreadCost;
using bench::worker_tasks;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
        return 2;
    }
    testing::TempDir dir;
    testing::TestShell app(dir.path());
    game_activity::GameActivityServiceDeps deps;
    deps.http = std::make_shared<FailingHttpClient>();
    auto service = game_activity::start_game_activity_service(app, std::move(deps));
    if (!service) {
        std::fprintf(stderr, "the service did not start: %s\n", service.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the first scan and download are over

    const auto tasks = worker_tasks();
    if (tasks.size() != 3) {
        std::fprintf(stderr, "found %zu of the three workers\n", tasks.size());
        return 1;
    }
    std::map<std::string, ThreadCost> before;
    for (const auto& [name, task] : tasks) before[name] = cost_of(task);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::map<std::string, ThreadCost> after;
    for (const auto& [name, task] : tasks) after[name] = cost_of(task);
    game_activity::stop_game_activity_service(**service);

    // What the loops' periods imply per minute: a scan every 5 s, a 250 ms turn, a 15 s heartbeat.
    const std::map<std::string, double> design_per_minute = {
        {"ga-detector", 12}, {"ga-catalog", 240}, {"ga-publisher", 4}};
    std::uint64_t total_ns = 0;
    for (const auto& [name, task] : tasks) {
        const auto cpu_ns = after[name].cpu_ns - before[name].cpu_ns;
        const auto wakeups = after[name].voluntary_switches - before[name].voluntary_switches;
        total_ns += cpu_ns;
        std::printf("%-13s CPU %8.2f ms, wake-ups %6llu (design: %.0f)\n", name.c_str(), cpu_ns / 1e6,
                    static_cast<unsigned long long>(wakeups), design_per_minute.at(name) * seconds / 60.0);
    }
    std::printf("workers idle CPU: %.3f %% of one core\n", total_ns / (seconds * 1e9) * 100.0);
    return 0;
}
