// Game detection beside processes whose /proc reads are slow or held, as any local user can start
// them (all of this user, under a Wine loader's name):
//   - a process that keeps its memory-map lock taken (threads changing the protection of 256 MiB,
//     4 MiB of environment), started first, and a game that only its command line names, started
//     after it, beside the running service: game_activity_running once a second for 25 s, how
//     long each answer took and whether it named the game (goals: named in at least 10 of the 25,
//     the first within 15 s; no answer later than 500 ms), then how long stopping the service
//     takes while a read of the process is out (goal: within 2 s);
//   - 1,030 processes that need no look-up (each maps its ".exe"), and 16 that spend every
//     look-up of their first turns, started first, then the game: in which of 10 passes over the
//     live table it is named (goal: from the third on); the same with 1,030 whose programs their
//     command lines name, which are resolved once (about ten look-ups each) and then only checked,
//     and fill the table's 1,024 remembered programs;
//   - 100 and 500 processes with about 1 MiB of maps and 4 MiB of environment whose command lines
//     ask for a walk, started first, then the game: the CPU of one pass (every thread of this
//     process) against one `ps -e -o pid,lstart,comm` over the same processes (goal: <= 2 x ps +
//     50 ms), and in which of 5 passes the game is named (goal: from the third on).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.hpp"
#include "fakes/map_lock_holders.hpp"
#include "fakes/wine_sleepers.hpp"
#include "game_activity/running_service.hpp"
#include "platform/command_line_turns.hpp"
#include "platform/proc_process_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvalen;
using namespace std::chrono_literals;
using bench::median;
using bench::seconds;
using Sleepers = std::vector<std::unique_ptr<testing::WineSleeper>>;

using Service = bench::RunningService;

bool names_process(const std::optional<Json>& running, pid_t process) {
    if (!running || !running->contains("processes")) return false;
    for (const auto& item : (*running)["processes"]) {
        if (item.value("processId", 0u) == static_cast<std::uint32_t>(process)) return true;
    }
    return false;
}

// The game: a sleeper whose program only its command line names (its file is mapped under another name).
std::unique_ptr<testing::WineSleeper> start_game(const testing::WinePrefix& prefix, const fs::path& folder) {
    const auto program = prefix.drive_c / "Games" / "Game.exe";
    fs::create_directories(program.parent_path());
    if (!fs::exists(program)) std::ofstream(program) << "MZ";
    const auto mapped = folder / ("game-image-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_hard_link(program, mapped);
    auto game = std::make_unique<testing::WineSleeper>("C:\\Games\\Game.exe", prefix.environment(), mapped);
    if (game->pid() <= 0) std::abort();
    return game;
}

std::string pass_list(const std::vector<int>& passes) {
    std::string text;
    for (const int pass : passes) text += " " + std::to_string(pass);
    return text.empty() ? " none" : text;
}

// The passes, of `passes` over the live table, that list `game`, counted from 1.
std::vector<int> passes_naming(pid_t game, int passes, std::vector<double>* cpu = nullptr) {
    std::vector<int> naming;
    for (int pass = 1; pass <= passes; ++pass) {
        std::timespec before{}, after{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        const auto listed = ProcProcessTable::live().list_running_applications();
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        if (cpu) {
            cpu->push_back(static_cast<double>(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) * 1e-9);
        }
        if (listed && std::any_of(listed->begin(), listed->end(), [&](const InspectedProcess& process) {
                return process.processId == static_cast<std::uint32_t>(game);
            })) {
            naming.push_back(pass);
        }
    }
    return naming;
}

bool from_pass(const std::vector<int>& naming, int first, int last) {
    for (int pass = first; pass <= last; ++pass) {
        if (std::find(naming.begin(), naming.end(), pass) == naming.end()) return false;
    }
    return true;
}

void held_process_figures(const fs::path& folder) {
    const testing::MapLockHolder holder("C:\\Games\\Held\\Held.exe", 300);
    if (holder.pid() <= 0) std::abort();
    const testing::WinePrefix prefix(folder);
    Service service;
    std::this_thread::sleep_for(1s);
    const auto game = start_game(prefix, folder);
    const auto started = std::chrono::steady_clock::now();
    int named = 0;
    double first_named = -1;
    std::vector<double> answers;
    for (int call = 0; call < 25; ++call) {
        const auto due = started + std::chrono::seconds(call + 1);
        std::this_thread::sleep_until(due);
        auto [running, took] = service.call("game_activity_running");
        answers.push_back(took);
        if (names_process(running, game->pid())) {
            ++named;
            if (first_named < 0) {
                first_named = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
        }
    }
    const double longest = *std::max_element(answers.begin(), answers.end());
    std::printf("beside a process holding its map lock, started first:\n");
    std::printf(
        "  the game named in %d of 25 answers, the first %.1f s after its start (goal: >= 10, within 15 s: %s)\n",
        named, first_named, named >= 10 && first_named >= 0 && first_named <= 15 ? "met" : "MISSED");
    std::printf("  game_activity_running: median %.1f ms, longest %.1f ms (goal: within 500 ms: %s)\n",
                median(answers) * 1e3, longest * 1e3, longest <= 0.5 ? "met" : "MISSED");
    double stop = 0;
    for (int moment = 0; moment < 5 && stop <= 2.0; ++moment) {
        Service again;
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 230 * moment));
        stop = std::max(stop, again.stop_seconds());
    }
    const double first_stop = service.stop_seconds();
    stop = std::max(stop, first_stop);
    std::printf("  stopping the running service: longest of 6 %.1f ms (goal: within 2 s: %s)\n", stop * 1e3,
                stop <= 2.0 ? "met" : "MISSED");
}

void beyond_the_table_figures(const fs::path& folder, bool resolved_once) {
    const testing::WinePrefix prefix(folder);
    const auto named = prefix.drive_c / "named.exe";
    std::ofstream(named) << "MZ";
    // Mapped under its own name, its program needs no look-up; under another, its command line names it.
    const auto image = resolved_once ? folder / "named-image" : named;
    if (resolved_once) fs::create_hard_link(named, image);
    testing::WinePrefix::fill(prefix.drive_c / "crowd", 5000, 8);
    Sleepers sleepers;
    for (std::size_t i = 0; i < kMaxRememberedProcesses + 6; ++i) {
        sleepers.push_back(std::make_unique<testing::WineSleeper>("C:\\named.exe", prefix.environment(), image));
    }
    for (int i = 0; i < 16; ++i) {
        sleepers.push_back(std::make_unique<testing::WineSleeper>("C:\\crowd\\X", prefix.environment()));
    }
    const auto game = start_game(prefix, folder);
    const auto naming = passes_naming(game->pid(), 10);
    std::printf("beside 1,030 processes %s and 16 spending every look-up, started first: the game named in passes%s "
                "of 10 (goal: from the third on: %s)\n",
                resolved_once ? "resolved once by their command lines" : "that need no look-up",
                pass_list(naming).c_str(), from_pass(naming, 3, 10) ? "met" : "MISSED");
}

// Runs `count` processes under a Wine loader's name, each mapping `maps_files` files without
// ".exe" (about 1 MiB of maps) and holding 4 MiB of environment, whose command lines ask for a
// walk in `prefix`.
std::vector<pid_t> start_heavy(int count, const testing::WinePrefix& prefix, const fs::path& folder) {
    constexpr int kMappedFiles = 9000;  // lines of about 115 bytes
    std::vector<std::string> environment = prefix.environment();
    for (int i = 0; i < testing::MapLockHolder::kEnvironmentEntries; ++i) {
        environment.push_back("HEAVY" + std::to_string(i) + "=" +
                              std::string(testing::MapLockHolder::kEntryBytes, 'x'));
    }
    const auto files = folder / "heavy-files";
    fs::create_directories(files);
    const std::string files_text = files.string();
    const std::string mapped = std::to_string(kMappedFiles);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = bench::spawn_as(
            QUORVALEN_MANY_MAPS_PROCESS, {"C:\\heavy\\X.exe", files_text.c_str(), mapped.c_str(), "map"}, environment);
        if (child <= 0) std::abort();
        children.push_back(child);
    }
    // Each says it is ready by a file of its own.
    for (const pid_t child : children) {
        const auto ready = files / ("ready-" + std::to_string(child));
        for (int wait = 0; wait < 2400 && !fs::exists(ready); ++wait) std::this_thread::sleep_for(25ms);
    }
    return children;
}

double ps_cpu_seconds() {
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    bench::run_quietly({"ps", "-e", "-o", "pid,lstart,comm"});
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto total = [](const rusage& usage) {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    };
    return total(after) - total(before);
}

void heavy_figures(const fs::path& folder, int count) {
    const testing::WinePrefix prefix(folder);
    const auto children = start_heavy(count, prefix, folder);
    const auto game = start_game(prefix, folder);
    std::vector<double> cpu;
    const auto naming = passes_naming(game->pid(), 5, &cpu);
    std::vector<double> ps;
    for (int run = 0; run < 3; ++run) ps.push_back(ps_cpu_seconds());
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    const double pass = median(cpu), ps_median = median(ps);
    std::printf("beside %d processes with ~1 MiB of maps and 4 MiB of environment, started first:\n", count);
    std::printf("  pass CPU: median of 5 %.1f ms, longest %.1f ms; ps -e CPU: median of 3 %.1f ms "
                "(goal: <= 2 x ps + 50 ms: %s)\n",
                pass * 1e3, *std::max_element(cpu.begin(), cpu.end()) * 1e3, ps_median * 1e3,
                pass <= 2 * ps_median + 0.050 ? "met" : "MISSED");
    std::printf("  the game named in passes%s of 5 (goal: from the third on: %s)\n", pass_list(naming).c_str(),
                from_pass(naming, 3, 5) ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    // The heavy processes' 4 MiB environments: a new program's arguments may take a quarter of this.
    const rlimit stack{64u << 20, 64u << 20};
    ::setrlimit(RLIMIT_STACK, &stack);
    char folder_template[] = "/tmp/held-reads-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(folder_template);
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "held") {
        fs::create_directories(folder / "held");
        held_process_figures(folder / "held");
    }
    if (only.empty() || only == "table") {
        fs::create_directories(folder / "table");
        beyond_the_table_figures(folder / "table", false);
        fs::create_directories(folder / "resolved");
        beyond_the_table_figures(folder / "resolved", true);
    }
    for (const int count : {100, 500}) {
        if (!only.empty() && only != "heavy") continue;
        const auto own = folder / ("heavy-" + std::to_string(count));
        fs::create_directories(own);
        heavy_figures(own, count);
    }
    fs::remove_all(folder);
    return 0;
}
