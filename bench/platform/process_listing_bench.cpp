// One listing of running applications over the live /proc with a few hundred processes, against
// `ps -e -o pid,lstart,comm` over the same processes in the same run. Prints the ratio.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/proc_process_table.hpp"

extern char** environ;

namespace {

pid_t spawn(std::vector<const char*> argv, bool quiet) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

template <class F>
double seconds_per_run(int runs, F&& run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main() {
    constexpr int kExtraProcesses = 300;
    constexpr int kRuns = 30;
    std::vector<pid_t> children;
    for (int i = 0; i < kExtraProcesses; ++i) children.push_back(spawn({"sleep", "120"}, false));

    const auto table = quorvalen::ProcProcessTable::live();
    std::size_t listed = 0;
    const double ours = seconds_per_run(kRuns, [&] { listed = table.list_running_applications()->size(); });
    const double ps = seconds_per_run(kRuns, [] {
        const pid_t child = spawn({"ps", "-e", "-o", "pid,lstart,comm"}, true);
        waitpid(child, nullptr, 0);
    });

    for (const pid_t child : children) kill(child, SIGKILL);
    for (const pid_t child : children) waitpid(child, nullptr, 0);

    std::printf("list_running_applications: %.3f ms (%zu eligible)\n", ours * 1e3, listed);
    std::printf("ps -e -o pid,lstart,comm:   %.3f ms\n", ps * 1e3);
    std::printf("ratio (ours / ps): %.3f\n", ours / ps);
    return 0;
}
