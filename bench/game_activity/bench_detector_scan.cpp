// The detector's cost every 5 s. One periodic cycle (scan_running_games, then an unchanged
// build_detector_snapshot) over the live process table with a few hundred extra sleeping
// processes, some of them copies named like catalog games, the built-in catalog and 200 registered
// entries; against the listing alone and `ps -e -o pid,lstart,comm` as a whole command, timed
// interleaved in the same run. Then a scripted table of 1,000 processes against 1,024 suffixes and
// 256 entries: the cost per process of the matching itself. Last, one pass over the live table
// without and with a process under a Wine loader's name that maps 65,000 distinct ".exe" files
// (goal: with <= 2 x without + 50 ms).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "bench_processes.hpp"
#include "fakes/scripted_process_source.hpp"
#include "game_activity/catalog_cache.hpp"
#include "game_activity/detector_scan.hpp"
#include "game_activity/detector_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvalen::game_activity;
using quorvalen::bench::median;
using quorvalen::bench::run_quietly;
using quorvalen::bench::seconds;
using quorvalen::bench::spawn;

constexpr int kExtraProcesses = 300;
constexpr int kGameCopies = 12;
constexpr int kRuns = 41;

// Program files laid out as the built-in catalog expects them, each a copy of sleep.
std::vector<fs::path> game_copies(const fs::path& folder) {
    const char* layouts[] = {
        "Counter-Strike Global Offensive/game/bin/win64/cs2.exe",
        "dota 2 beta/game/bin/win64/dota2.exe",
        "VALORANT/live/ShooterGame/Binaries/Win64/VALORANT-Win64-Shipping.exe",
    };
    std::vector<fs::path> copies;
    for (const char* layout : layouts) {
        const fs::path path = folder / layout;
        fs::create_directories(path.parent_path());
        fs::copy_file("/bin/sleep", path);
        copies.push_back(path);
    }
    return copies;
}

LocalGame manual_entry(std::size_t number, const std::string& folder) {
    const std::string name = "game-" + std::to_string(number) + ".exe";
    return LocalGame{"manual:" + std::to_string(number), "Game " + std::to_string(number), name, Source::manual, true,
                     folder + "/" + name, std::nullopt};
}

void cycle(DetectorState& state) {
    (void)scan_running_games(state);
    build_detector_snapshot(state);
}

void live_cycle(const fs::path& folder) {
    const auto copies = game_copies(folder);
    std::vector<pid_t> children;
    for (int i = 0; i < kExtraProcesses; ++i) {
        const bool copy = i < kGameCopies;
        children.push_back(spawn({copy ? copies[i % copies.size()].c_str() : "sleep", "120"}, false));
    }
    usleep(200'000);  // until every child has exec'd

    DetectorState state;
    auto catalog = load_bundled_catalog(folder);
    if (!catalog) std::abort();
    state.catalogState = std::move(*catalog);
    state.registeredGamesPath = folder / "registered-games-v1.json";
    for (std::size_t i = 1; i <= 200; ++i) state.configuration.games.push_back(manual_entry(i, "/opt/bench"));
    state.configuration.nextManualId = 201;
    state.processes = live_process_source();
    state.hashKey = {0x0123456789abcdefull, 0xfedcba9876543210ull};
    cycle(state);  // registers the copies' games once and hands over the first snapshot
    const auto revision = state.nativeRevision;

    std::vector<double> cycles, listings, ps;
    std::size_t listed = 0;
    for (int run = 0; run < kRuns; ++run) {
        cycles.push_back(seconds([&] { cycle(state); }));
        listings.push_back(seconds([&] { listed = state.processes->list_running_applications()->size(); }));
        ps.push_back(seconds([] { run_quietly({"ps", "-e", "-o", "pid,lstart,comm"}); }));
    }

    for (const pid_t child : children) kill(child, SIGKILL);
    for (const pid_t child : children) waitpid(child, nullptr, 0);

    const double c = median(cycles), l = median(listings), p = median(ps);
    std::printf("medians of %d runs, %zu programs listed, %zu registered, %zu running games, revision %s:\n", kRuns,
                listed, state.configuration.games.size(), state.runningGames->entries.size(),
                state.nativeRevision == revision ? "unchanged" : "CHANGED");
    std::printf("  detector cycle (scan + unchanged snapshot): %8.3f ms\n", c * 1e3);
    std::printf("  list_running_applications:                  %8.3f ms\n", l * 1e3);
    std::printf("  ps -e -o pid,lstart,comm:                   %8.3f ms\n", p * 1e3);
    std::printf("detector cycle / listing: %.3f\n", c / l);
    std::printf("detector cycle / ps -e: %.3f  (goal <= 1.0)\n", c / p);
}

// 256 games of four suffixes each; 1,000 processes of which every tenth is a catalog game and
// every tenth another a registered program; a full store, so the walk registers nothing.
void scripted_cycle() {
    DetectorState state;
    state.catalogState.source = "bundled";
    state.catalogState.revision = "bench";
    for (int g = 0; g < 256; ++g) {
        CatalogGame game{"game-" + std::to_string(g), "Game " + std::to_string(g), {}, std::nullopt, std::nullopt};
        for (int s = 0; s < 4; ++s) {
            game.executableSuffixes.push_back("\\studio " + std::to_string(g) + "\\bin" + std::to_string(s) + "\\game" +
                                              std::to_string(g) + ".exe");
        }
        state.catalogState.catalog.games.push_back(std::move(game));
    }
    for (std::size_t i = 1; i <= kMaxRegisteredGames; ++i) {
        state.configuration.games.push_back(manual_entry(i, "/home/u/Games/registered"));
    }
    std::vector<quorvalen::InspectedProcess> processes;
    for (std::uint32_t pid = 1; pid <= 1000; ++pid) {
        std::string path;
        if (pid % 10 == 0) {
            const auto g = std::to_string(pid % 256);
            path = "/home/u/Games/studio " + g + "/bin" + std::to_string(pid % 4) + "/game" + g + ".exe";
        } else if (pid % 10 == 5) {
            path = "/home/u/Games/registered/game-" + std::to_string(pid % 256 + 1) + ".exe";
        } else {
            path = "/home/u/.wine/drive_c/Program Files/Tool " + std::to_string(pid) + "/tool.exe";
        }
        processes.push_back(quorvalen::testing::scripted_process(path, pid, pid * 10'000ull));
    }
    auto source = std::make_shared<quorvalen::testing::ScriptedProcessSource>();
    source->set_listing(std::move(processes));
    state.processes = source;
    cycle(state);

    std::vector<double> cycles;
    for (int run = 0; run < kRuns; ++run) cycles.push_back(seconds([&] { cycle(state); }));
    const double c = median(cycles);
    std::printf("scripted table: 1000 processes, 1024 suffixes, %zu entries, %zu running games\n",
                state.configuration.games.size(), state.runningGames->entries.size());
    std::printf("  detector cycle: %8.3f ms, per process: %.0f ns\n", c * 1e3, c * 1e9 / 1000);
}

// Medians of passes over the live table (list_running_applications) without and with a process
// that maps 65,000 distinct programs, each set timed on its own, before and after the process.
void many_maps_pass(const fs::path& folder) {
    constexpr int kPasses = 21;
    const auto source = live_process_source();
    const auto passes = [&] {
        std::vector<double> times;
        for (int run = 0; run < kPasses; ++run) times.push_back(seconds([&] { (void)source->list_running_applications(); }));
        return median(times);
    };
    const double without = passes();
    fs::create_directories(folder);
    const std::string folder_text = folder.string();
    const pid_t many = spawn({QUORVALEN_MANY_MAPS_PROCESS, folder_text.c_str(), "65000"}, false);
    if (many <= 0) std::abort();
    for (int wait = 0; wait < 1200 && !fs::exists(folder / "ready"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double with = passes();
    std::size_t listed = source->list_running_applications()->size();
    kill(many, SIGKILL);
    waitpid(many, nullptr, 0);
    std::printf("pass over the live table, medians of %d (%zu programs listed with the process):\n", kPasses, listed);
    std::printf("  without the 65,000-map process: %8.3f ms\n", without * 1e3);
    std::printf("  with it:                        %8.3f ms\n", with * 1e3);
    std::printf("with / without: %.3f  (goal: with <= 2 x without + 50 ms: %s)\n", with / without,
                with <= 2 * without + 0.050 ? "met" : "MISSED");
}

}  // namespace

int main() {
    char folder_template[] = "/tmp/detector-scan-bench-XXXXXX";
    const fs::path folder = mkdtemp(folder_template);
    live_cycle(folder);
    fs::remove_all(folder);
    scripted_cycle();
    char many_template[] = "/tmp/detector-many-maps-XXXXXX";
    const fs::path many = mkdtemp(many_template);
    many_maps_pass(many / "programs");
    fs::remove_all(many);
    return 0;
}
