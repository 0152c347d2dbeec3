#pragma once
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace quorvalen {

enum class WalkEnd { Done, Stopped, Limit, Error };

// Visits the entries of one folder ("." and ".." left out) with the non-throwing forms only: a
// folder that another program removes or makes unreadable midway ends the walk with Error instead
// of an exception. `visit(entry)` returns false to stop (Stopped); at most max_entries are visited
// (Limit), since a folder's size is as large as whoever fills it wants.
template <class Visit>
WalkEnd walk_folder(const std::filesystem::path& folder, std::size_t max_entries, Visit&& visit) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    if (error) return WalkEnd::Error;
    for (std::size_t visited = 0; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (error) return WalkEnd::Error;
        if (visited++ == max_entries) return WalkEnd::Limit;
        if (!visit(*entry)) return WalkEnd::Stopped;
    }
    return error ? WalkEnd::Error : WalkEnd::Done;
}

}  // namespace quorvalen
