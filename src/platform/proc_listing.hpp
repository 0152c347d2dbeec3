#pragma once
#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "platform/proc_lines.hpp"

namespace quorvalen {

struct ListedProcess {
    pid_t pid = 0;
    ProcStat stat;
};

// Every process of a /proc tree whose stat line can be read, exited ones included.
std::vector<ListedProcess> list_processes(const std::filesystem::path& proc_root);

}  // namespace quorvalen
