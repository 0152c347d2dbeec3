#pragma once
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace quorvalen {

// The web engine's helper processes (web content, network, GPU) that `parent` started and that
// still run; an exited child waiting to be reaped does not count.
std::vector<pid_t> running_web_engine_children(const std::filesystem::path& proc_root, pid_t parent);

}  // namespace quorvalen
