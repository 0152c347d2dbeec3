// Game detection beside hostile "wine" processes, as any local user can start them: eight sleepers
// under a Wine loader's name whose argv[0] is a drive path into a prefix that holds the matching
// folders. Three kinds:
//   - the 2,000-component path of about 4,000 bytes, C:\A\A\...\X.exe, through folders in lower
//     case, so each name needs the look-up that ignores letter case;
//   - the same at the bound of components, which is followed to its end;
//   - a path through links whose targets spend a process's whole share of look-ups on folder
//     names (d/../d/../...), each one a look-up that asks the kernel for a folder.
// For each: the median of 5 passes over the live process table without and with the eight (goal:
// with <= 2 x without + 50 ms). For the first and the last, beside the running service:
// game_activity_snapshot through the dispatcher, 20 calls over one scan period (goal: every answer
// within 100 ms), and the detector thread's CPU over 30 s of periodic scans (goal: <= 1 % of one
// core).
// Then the goals of fair turns and of searches paid for by what they read, as another local user
// would try them:
//   - 16 sleepers started first whose argv[0] C:\X asks for a name missing from a drive_c of 5,000
//     entries, so each spends every look-up it gets, then a game that only its command line names
//     (its file is mapped under another name): in which of 10 passes it is named (goal: every one
//     from the second on);
//   - 8 sleepers whose argv[0] searches, 126 times, a folder that held 300,000 entries which were
//     then removed (C:\sp\C52\..\C52\..\...\X.EXE): the median of 5 passes beside them (goal:
//     <= 2 x without + 50 ms), and beside them and the 16, how long stopping the running service
//     takes, at 5 moments of its passes (goal: within 2 s).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.hpp"
#include "fakes/wine_sleepers.hpp"
#include "game_activity/running_service.hpp"
#include "platform/proc_process_table.hpp"
#include "platform/wine_process_image.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvalen;
using namespace std::chrono_literals;
using bench::median;
using bench::seconds;

constexpr int kHostileProcesses = 8;
constexpr int kPasses = 5;
constexpr int kSnapshotCalls = 20;
constexpr auto kCpuWindow = 30s;

// `depth` folders named `name`, each in the one before, under `folder`, and an empty x.exe in the
// deepest; made relative to open folders, since the whole path may pass PATH_MAX.
void nest(const fs::path& folder, const char* name, int depth) {
    int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < depth && at >= 0; ++level) {
        ::mkdirat(at, name, 0755);
        const int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    if (at < 0) std::abort();
    ::close(::openat(at, "x.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(at);
}

// C:\<name>\<name>\...\X.exe, `folders` times the name.
std::string drive_path(const char* name, int folders) {
    std::string path = "C:";
    for (int i = 0; i < folders; ++i) (path += '\\') += name;
    return path + "\\X.exe";
}

// Links in drive_c, spend-1 -> spend-2 -> ..., whose targets hold `lookups` folder names in all.
std::string spending_links(const fs::path& drive_c, std::size_t lookups) {
    fs::create_directories(drive_c / "d");
    constexpr std::size_t kPairsPerLink = 800;  // "d/../" each: 4,000 bytes of a link's 4,095
    for (int link = 1; lookups > 0; ++link) {
        std::string target;
        for (std::size_t pair = 0; pair < kPairsPerLink && lookups > 0; ++pair, lookups -= std::min<std::size_t>(2, lookups)) {
            target += "d/../";
        }
        target += "spend-" + std::to_string(link + 1);
        fs::create_symlink(target, drive_c / ("spend-" + std::to_string(link)));
    }
    return "C:\\spend-1";
}

struct HostileKind {
    const char* what;
    std::string argv0;
    bool with_service;
};

std::vector<pid_t> start_hostile(const HostileKind& kind, const fs::path& prefix, const fs::path& folder) {
    std::vector<pid_t> children;
    for (int i = 0; i < kHostileProcesses; ++i) {
        const auto own = folder / std::to_string(i);
        fs::create_directories(own);
        const pid_t child = bench::spawn_as(QUORVALEN_WINE_SLEEPER, {kind.argv0.c_str(), own.c_str(), "0"},
                                            {"WINEPREFIX=" + prefix.string()});
        if (child <= 0) std::abort();
        children.push_back(child);
    }
    for (int i = 0; i < kHostileProcesses; ++i) {
        for (int wait = 0; wait < 1200 && !fs::exists(folder / std::to_string(i) / "ready"); ++wait) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return children;
}

void stop_hostile(const std::vector<pid_t>& children) {
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
}

double pass_median() {
    std::vector<double> times;
    for (int pass = 0; pass < kPasses; ++pass) {
        times.push_back(seconds([] { (void)ProcProcessTable::live().list_running_applications(); }));
    }
    return median(times);
}

// The service's answer time to game_activity_snapshot; aborts on a refusal.
double snapshot_seconds(bench::RunningService& service) {
    const auto [answer, took] = service.call("game_activity_snapshot");
    if (!answer) std::abort();
    return took;
}

void service_figures(const char* what) {
    bench::RunningService service;
    std::this_thread::sleep_for(1s);  // the first scan and the catalog's failed download are over
    std::vector<double> answers;
    for (int call = 0; call < kSnapshotCalls; ++call) {
        answers.push_back(snapshot_seconds(service));
        std::this_thread::sleep_for(250ms);  // 20 calls spread over the 5 s between periodic scans
    }
    const double longest = *std::max_element(answers.begin(), answers.end());
    std::printf("  game_activity_snapshot %s: median %.1f ms, longest %.1f ms (goal: within 100 ms: %s)\n", what,
                median(answers) * 1e3, longest * 1e3, longest <= 0.100 ? "met" : "MISSED");
    const double share = service.detector_share(kCpuWindow);
    std::printf("  detector thread %s over %lld s: %.3f %% of one core (goal <= 1 %%: %s)\n", what,
                static_cast<long long>(kCpuWindow.count()), share, share <= 1.0 ? "met" : "MISSED");
}

using Sleepers = std::vector<std::unique_ptr<testing::WineSleeper>>;

void start_sleepers(Sleepers& sleepers, int count, const std::string& argv0, const testing::WinePrefix& prefix) {
    for (int i = 0; i < count; ++i) {
        sleepers.push_back(std::make_unique<testing::WineSleeper>(argv0, prefix.environment()));
        if (sleepers.back()->pid() <= 0) std::abort();
    }
}

// The passes, of `passes`, that list `game`, counted from 1.
std::vector<int> passes_naming(pid_t game, int passes) {
    std::vector<int> naming;
    for (int pass = 1; pass <= passes; ++pass) {
        const auto listed = ProcProcessTable::live().list_running_applications();
        if (listed && std::any_of(listed->begin(), listed->end(), [&](const InspectedProcess& process) {
                return process.processId == static_cast<std::uint32_t>(game);
            })) {
            naming.push_back(pass);
        }
    }
    return naming;
}

// `count` files with names of 255 bytes made in `folder`, then removed: the folder keeps their
// blocks (on ext4, not on tmpfs).
void emptied_folder(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const auto name = [](int i) {
        auto text = std::to_string(i);
        text.resize(255, 'e');
        return text;
    };
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count; ++i) ::close(::openat(at, name(i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (int i = 0; i < count; ++i) ::unlinkat(at, name(i).c_str(), 0);
    ::close(at);
}

void fairness_and_reading_figures(const fs::path& folder, double without) {
    fs::create_directories(folder / "crowded");
    fs::create_directories(folder / "emptied");
    // The game's file is mapped under a name without ".exe", so only its command line names it.
    const testing::WinePrefix crowded(folder / "crowded");
    testing::WinePrefix::fill(crowded.drive_c, 5000, 8);
    const auto game_file = crowded.drive_c / "Games" / "Game.exe";
    fs::create_directories(game_file.parent_path());
    std::ofstream(game_file) << "MZ";
    const auto mapped = folder / "game-image";
    fs::create_hard_link(game_file, mapped);

    Sleepers sleepers;
    start_sleepers(sleepers, 16, "C:\\X", crowded);
    const testing::WineSleeper game("C:\\Games\\Game.exe", crowded.environment(), mapped);
    if (game.pid() <= 0) std::abort();
    const auto naming = passes_naming(game.pid(), 10);
    std::string listed;
    for (const int pass : naming) listed += " " + std::to_string(pass);
    bool from_second = true;
    for (int pass = 2; pass <= 10; ++pass) from_second = from_second && std::count(naming.begin(), naming.end(), pass);
    std::printf("beside 16 sleepers spending every look-up, started first: the game named in passes%s of 10 "
                "(goal: every one from the second on: %s)\n",
                listed.empty() ? " none" : listed.c_str(), from_second ? "met" : "MISSED");

    const testing::WinePrefix emptied(folder / "emptied");
    const auto sp = emptied.drive_c / "sp";
    const auto made = std::chrono::steady_clock::now();
    emptied_folder(sp, 300'000);
    fs::create_directories(sp / "c52");
    const double making = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
    std::string argv0 = "C:\\sp";
    for (int i = 0; i < 126; ++i) argv0 += "\\C52\\..";
    argv0 += "\\X.EXE";
    start_sleepers(sleepers, 8, argv0, emptied);
    const double with = pass_median();
    struct stat info {};
    ::stat(sp.c_str(), &info);
    std::printf("beside 8 sleepers searching a folder emptied of 300,000 entries (%.0f MB of blocks, made in %.0f s) "
                "126 times, and the 16:\n",
                static_cast<double>(info.st_size) / 1e6, making);
    std::printf("  pass: median of %d %.3f ms (goal: <= 2 x %.3f + 50 ms: %s)\n", kPasses, with * 1e3, without * 1e3,
                with <= 2 * without + 0.050 ? "met" : "MISSED");
    double longest = 0;
    for (int moment = 0; moment < 5; ++moment) {
        bench::RunningService service;
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 230 * moment));
        longest = std::max(longest, service.stop_seconds());
    }
    std::printf("  stopping the running service: longest of 5 %.1f ms (goal: within 2 s: %s)\n", longest * 1e3,
                longest <= 2.0 ? "met" : "MISSED");
}

}  // namespace

int main() {
    char folder_template[] = "/tmp/wine-command-lines-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(folder_template);
    const auto prefix = folder / "prefix";
    const auto drive_c = prefix / "drive_c";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(drive_c);
    fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    nest(drive_c, "a", 1999);
    nest(drive_c, "b", static_cast<int>(kMaxProgramPathComponents) - 1);
    const HostileKind kinds[] = {
        {"2,000 components (4,006 bytes)", drive_path("A", 1999), true},
        {"256 components, the bound", drive_path("B", static_cast<int>(kMaxProgramPathComponents) - 1), false},
        {"links spending each process's share", spending_links(drive_c, kMaxLookupsPerProcess + 100), true},
    };

    std::printf("bounds: %zu components per path, %zu links per path, %zu look-ups per process, %zu per pass\n",
                kMaxProgramPathComponents, kMaxLinksFollowed, kMaxLookupsPerProcess, kMaxLookupsPerPass);
    const double without = pass_median();
    std::printf("pass over the live table without hostile processes: median of %d %.3f ms\n", kPasses, without * 1e3);
    service_figures("without them");
    int run = 0;
    for (const auto& kind : kinds) {
        const auto children = start_hostile(kind, prefix, folder / ("ready-" + std::to_string(run++)));
        const double with = pass_median();
        std::printf("beside %d processes, %s:\n", kHostileProcesses, kind.what);
        std::printf("  pass: median of %d %.3f ms (goal: <= 2 x %.3f + 50 ms: %s)\n", kPasses, with * 1e3,
                    without * 1e3, with <= 2 * without + 0.050 ? "met" : "MISSED");
        if (kind.with_service) service_figures("beside them");
        stop_hostile(children);
    }
    fairness_and_reading_figures(folder, without);
    // The nested folders are deeper than remove_all can name; rm walks them by open folders.
    bench::run_quietly({"rm", "-rf", folder.c_str()});
    return 0;
}
