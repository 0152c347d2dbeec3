/*
 * Compares a path with every available base directory as text alone and collects the folders
 * holding it, each with the remainder below it.
 */
#include "shell/plugins/path/page_folders.hpp"

#include "shell/base_directory.hpp"
#include "shell/plugins/path/posix_path.hpp"

namespace quorvalen {

std::vector<PageFolderPlace> page_folders_holding(const PathService& paths, std::string_view path) {
    std::vector<PageFolderPlace> places;
    if (path.find('\0') != std::string_view::npos || !is_absolute_path(path)) return places;
    const std::filesystem::path wanted = normalize_path(path);
    for (auto number = kFirstBaseDirectory; number <= kLastBaseDirectory; ++number) {
        auto folder = paths.base_directory(*base_directory_of(number));
        if (!folder) continue;
        // Against "/home/u", the path "/home/u/a" gives "a" and "/home/v" gives "../v", so a first
        // part of ".." means outside.
        auto relative = wanted.lexically_relative(folder->lexically_normal());
        if (relative.empty() || *relative.begin() == "..") continue;
        places.push_back({std::move(*folder), std::move(relative)});
    }
    return places;
}

}  // namespace quorvalen
