#include "platform/proc_listing.hpp"

#include "support/files.hpp"
#include "support/folder_walk.hpp"

namespace quorvalen {
namespace {

// pid_max is at most 2^22 (4,194,304); with the folder's other entries that bounds any /proc.
constexpr std::size_t kMaxListedProcesses = std::size_t{1} << 23;
// A stat line is a few hundred bytes; the command name in it is at most 64.
constexpr std::size_t kMaxStatBytes = 4096;

}  // namespace

std::vector<ListedProcess> list_processes(const std::filesystem::path& proc_root) {
    std::vector<ListedProcess> processes;
    (void)walk_folder(proc_root, kMaxListedProcesses, [&](const std::filesystem::directory_entry& entry) {
        const auto pid = parse_decimal<pid_t>(entry.path().filename().string());
        if (!pid) return true;
        const auto text = read_whole_file(entry.path() / "stat", kMaxStatBytes);
        if (!text) return true;
        if (auto stat = parse_proc_stat(*text)) processes.push_back({*pid, std::move(*stat)});
        return true;
    });
    return processes;
}

}  // namespace quorvalen
