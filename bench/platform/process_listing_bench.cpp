// One listing of running applications over the live /proc, with a few hundred extra processes (a
// few of them named *.exe), against two baselines of the same run: the least a listing must do
// (readdir of /proc and one read of every /proc/<id>/stat), and `ps -e -o pid,comm` as a whole
// command. The listing is timed both in this process and as a whole command (this program with
// --list-once), so the comparison with ps carries the same start-up costs. Prints medians and ratios.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_processes.hpp"
#include "platform/proc_process_table.hpp"

namespace {

namespace fs = std::filesystem;
using quorvalen::bench::median;
using quorvalen::bench::run_quietly;
using quorvalen::bench::seconds;
using quorvalen::bench::spawn;

// The least any listing does: every id of /proc and one read of its stat.
std::size_t read_every_stat() {
    DIR* folder = opendir("/proc");
    std::size_t read = 0;
    char buffer[4096];
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char name[sizeof entry->d_name + 8];
        std::snprintf(name, sizeof name, "%s/stat", entry->d_name);
        const int fd = openat(dirfd(folder), name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::read(fd, buffer, sizeof buffer) > 0) ++read;
        close(fd);
    }
    closedir(folder);
    return read;
}

std::size_t list_once() { return quorvalen::ProcProcessTable::live().list_running_applications()->size(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list-once") {
        std::printf("%zu\n", list_once());
        return 0;
    }
    constexpr int kExtraProcesses = 300;
    constexpr int kExeProcesses = 10;
    constexpr int kRuns = 41;

    char folder_template[] = "/tmp/process-listing-bench-XXXXXX";
    const fs::path folder = mkdtemp(folder_template);
    const fs::path exe = folder / "Bench Game.exe";
    fs::copy_file("/bin/sleep", exe);
    std::vector<pid_t> children;
    for (int i = 0; i < kExtraProcesses; ++i) {
        children.push_back(spawn({i < kExeProcesses ? exe.c_str() : "sleep", "120"}, false));
    }
    usleep(200'000);  // until every child has exec'd

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> minimal, ours, ours_command, ps;
    std::size_t listed = 0;
    std::size_t stats = 0;
    // Interleaved, so that a machine whose speed drifts slows every figure alike.
    for (int run = 0; run < kRuns; ++run) {
        minimal.push_back(seconds([&] { stats = read_every_stat(); }));
        ours.push_back(seconds([&] { listed = list_once(); }));
        ours_command.push_back(seconds([&] { run_quietly({self.c_str(), "--list-once"}); }));
        ps.push_back(seconds([] { run_quietly({"ps", "-e", "-o", "pid,comm"}); }));
    }

    for (const pid_t child : children) kill(child, SIGKILL);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
    fs::remove_all(folder);

    const double m = median(minimal), o = median(ours), oc = median(ours_command), p = median(ps);
    std::printf("medians of %d runs over %zu processes (%zu listed):\n", kRuns, stats, listed);
    std::printf("  readdir + every /proc/<id>/stat:      %8.3f ms\n", m * 1e3);
    std::printf("  list_running_applications:            %8.3f ms\n", o * 1e3);
    std::printf("  the same as a whole command:           %8.3f ms\n", oc * 1e3);
    std::printf("  ps -e -o pid,comm:                     %8.3f ms\n", p * 1e3);
    std::printf("ratio listing / minimal read:            %8.3f  (goal <= 1.5)\n", o / m);
    std::printf("ratio listing command / ps:              %8.3f  (goal <= 1.0)\n", oc / p);
    std::printf("ratio listing in process / ps:           %8.3f\n", o / p);
    return 0;
}
