#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/proc_listing.hpp"

namespace quorvalen::e2e {

// `root` and every process below it that has not exited.
std::vector<ListedProcess> process_tree(pid_t root);

// Whether the process runs (one that exited and waits to be reaped does not).
bool process_running(pid_t pid);

// Its resident memory in KiB (VmRSS of /proc/PID/status); 0 once it is gone.
long resident_kib(pid_t pid);

// The names its threads gave themselves (/proc/PID/task/*/comm); empty once it is gone.
std::vector<std::string> thread_names(pid_t pid);

// For a process asked to end: polls it every millisecond until it has ended or the time is up;
// whether it was seen still running after every thread that `ends_first` picks by name had ended
// (threads it joined, not ones its exit cut off).
bool seen_running_without(pid_t pid, const std::function<bool(const std::string&)>& ends_first,
                          std::chrono::milliseconds limit);

struct MarkedProcess {
    pid_t pid = 0;
    std::string command_line;  // arguments joined by spaces
};

// Every running process but this one whose environment holds `name=value`. Children inherit the
// environment, so this finds all that a test started however far they got from it: reparented, in
// a process group or session of their own.
std::vector<MarkedProcess> marked_processes(const std::string& name, const std::string& value);

}  // namespace quorvalen::e2e
