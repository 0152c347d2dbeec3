#include "process_tree.hpp"

#include <algorithm>
#include <string>

#include "support/files.hpp"

namespace quorvalen::e2e {

std::vector<ListedProcess> process_tree(pid_t root) {
    auto all = list_processes("/proc");
    std::erase_if(all, [](const ListedProcess& process) { return process.stat.exited(); });
    std::vector<ListedProcess> tree;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        for (const auto& process : all) {
            if (process.pid == pid) tree.push_back(process);
            if (process.stat.parent == pid) pending.push_back(process.pid);
        }
    }
    return tree;
}

bool process_running(pid_t pid) {
    const auto text = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return false;
    const auto stat = parse_proc_stat(*text);
    return stat && !stat->exited();
}

}  // namespace quorvalen::e2e
