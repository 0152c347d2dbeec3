#include "platform/web_engine_children.hpp"

#include "platform/proc_listing.hpp"

namespace quorvalen {

std::vector<pid_t> running_web_engine_children(const std::filesystem::path& proc_root, pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& [pid, stat] : list_processes(proc_root)) {
        // The engine names its helpers WebKitWebProcess, WebKitNetworkProcess, ... (cut to 15 bytes).
        if (stat.parent == parent && stat.name.starts_with("WebKit") && !stat.exited()) children.push_back(pid);
    }
    return children;
}

}  // namespace quorvalen
