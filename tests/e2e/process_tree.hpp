#pragma once
#include <sys/types.h>

#include <vector>

#include "platform/proc_listing.hpp"

namespace quorvalen::e2e {

// `root` and every process below it that has not exited.
std::vector<ListedProcess> process_tree(pid_t root);

// Whether the process runs (one that exited and waits to be reaped does not).
bool process_running(pid_t pid);

}  // namespace quorvalen::e2e
