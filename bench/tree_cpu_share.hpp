#pragma once
// The CPU time a program and every process below it (the web engine's) use over a window of
// time, as a share of one core, in all and per process name.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "process_tree.hpp"

namespace quorvalen::bench {

struct TreeTicks {
    std::map<std::string, std::uint64_t> by_name;
    std::uint64_t total = 0;
};

inline TreeTicks tree_ticks(pid_t root) {
    TreeTicks taken;
    for (const auto& process : e2e::process_tree(root)) {
        const auto ticks = process.stat.user_ticks + process.stat.system_ticks;
        taken.by_name[process.stat.name] += ticks;
        taken.total += ticks;
    }
    return taken;
}

struct CpuShare {
    double total = 0;  // percent of one core
    std::map<std::string, double> by_name;
    std::chrono::duration<double> elapsed{0};

    // Adds another window of the same tree, weighted by its length.
    void add(const CpuShare& other) {
        const double sum = elapsed.count() + other.elapsed.count();
        if (sum <= 0) return;
        const auto mix = [&](double mine, double theirs) {
            return (mine * elapsed.count() + theirs * other.elapsed.count()) / sum;
        };
        total = mix(total, other.total);
        for (auto& [name, share] : by_name) share = mix(share, other.by_name.contains(name) ? other.by_name.at(name) : 0);
        for (const auto& [name, share] : other.by_name) {
            if (!by_name.contains(name)) by_name[name] = mix(0, share);
        }
        elapsed += other.elapsed;
    }
};

// Samples the tree over `window`.
inline CpuShare measure_tree(pid_t root, std::chrono::milliseconds window) {
    const auto start = std::chrono::steady_clock::now();
    const auto before = tree_ticks(root);
    std::this_thread::sleep_for(window);
    const auto after = tree_ticks(root);
    CpuShare share;
    share.elapsed = std::chrono::steady_clock::now() - start;
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto percent = [&](std::uint64_t ticks) {
        return 100.0 * static_cast<double>(ticks) / ticks_per_second / share.elapsed.count();
    };
    // A process that ended within the window takes its ticks with it.
    const auto used = [](std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; };
    share.total = percent(used(after.total, before.total));
    for (const auto& [name, ticks] : after.by_name) {
        const auto earlier = before.by_name.find(name);
        share.by_name[name] = percent(used(ticks, earlier == before.by_name.end() ? 0 : earlier->second));
    }
    return share;
}

// "what: 1.23 % of one core (name 1.00 %, other 0.23 %)"
inline void print_share(const char* what, const CpuShare& share) {
    std::printf("%s: %.2f %% of one core", what, share.total);
    const char* separator = " (";
    for (const auto& [name, percent] : share.by_name) {
        std::printf("%s%s %.2f %%", separator, name.c_str(), percent);
        separator = ", ";
    }
    std::printf(")\n");
}

}  // namespace quorvalen::bench
