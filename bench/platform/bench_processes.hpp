#pragma once
// Child processes and timing for the benchmarks that read the live process table.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quorvalen::bench {

// Starts a program found on PATH (or by its path); -1 when it could not be started.
inline pid_t spawn(std::vector<const char*> argv, bool quiet) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Starts the program at `path`, its output discarded, with `argv`, whose first member is the name
// the program sees, and with this process's environment after `extra_environment`; -1 when it
// could not be started.
inline pid_t spawn_as(const char* path, std::vector<const char*> argv, const std::vector<std::string>& extra_environment) {
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (const auto& variable : extra_environment) environment.push_back(const_cast<char*>(variable.c_str()));
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    if (posix_spawn(&child, path, &actions, nullptr, const_cast<char* const*>(argv.data()), environment.data()) != 0) {
        child = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Runs a command to its end with its output discarded.
inline void run_quietly(std::vector<const char*> argv) {
    const pid_t child = spawn(std::move(argv), true);
    if (child > 0) waitpid(child, nullptr, 0);
}

inline double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

template <class F>
double seconds(F&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quorvalen::bench
