#include "platform/proc_listing.hpp"

#include <system_error>

#include "support/files.hpp"

namespace quorvalen {

std::vector<ListedProcess> list_processes(const std::filesystem::path& proc_root) {
    std::vector<ListedProcess> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc_root, error)) {
        const auto pid = parse_decimal<pid_t>(entry.path().filename().string());
        if (!pid) continue;
        const auto text = read_whole_file(entry.path() / "stat");
        if (!text) continue;
        if (auto stat = parse_proc_stat(*text)) processes.push_back({*pid, std::move(*stat)});
    }
    return processes;
}

}  // namespace quorvalen
