#include "process_tree.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

long resident_kib(pid_t pid) {
    const auto text = read_whole_file("/proc/" + std::to_string(pid) + "/status");
    if (!text) return 0;
    const auto at = text->find("\nVmRSS:");
    return at == std::string::npos ? 0 : std::strtol(text->c_str() + at + 7, nullptr, 10);
}

std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        auto name = read_whole_file(task.path() / "comm");
        if (!name) continue;
        if (!name->empty() && name->back() == '\n') name->pop_back();
        names.push_back(std::move(*name));
    }
    return names;
}

bool seen_running_without(pid_t pid, const std::function<bool(const std::string&)>& ends_first,
                          std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool seen = false;
    while (process_running(pid) && std::chrono::steady_clock::now() < deadline) {
        const auto names = thread_names(pid);
        // Read before the second look, so an exit in between never counts as "seen".
        if (!names.empty() && std::ranges::none_of(names, ends_first) && process_running(pid)) seen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
}

std::vector<MarkedProcess> marked_processes(const std::string& name, const std::string& value) {
    // Entries end in NUL: with one more NUL in front, a whole entry stands between two.
    const std::string entry = '\0' + name + "=" + value + '\0';
    std::vector<MarkedProcess> found;
    for (const auto& process : list_processes("/proc")) {
        if (process.pid == ::getpid() || process.stat.exited()) continue;
        const std::string folder = "/proc/" + std::to_string(process.pid);
        const auto environment = read_whole_file(folder + "/environ");
        if (!environment || ('\0' + *environment).find(entry) == std::string::npos) continue;
        std::string command_line = read_whole_file(folder + "/cmdline").value_or("");
        std::replace(command_line.begin(), command_line.end(), '\0', ' ');
        found.push_back({process.pid, command_line});
    }
    return found;
}

}  // namespace quorvalen::e2e
