#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "shell/paths.hpp"

namespace quorvalen {

// A place below one of the folders pages may name (those resolve_directory answers).
struct PageFolderPlace {
    std::filesystem::path folder;
    // "." for the folder itself.
    std::filesystem::path relative;
};

// Each such folder that holds the absolute `path` once it is normalized, in folder-number order.
// A relative path, or one with a NUL byte, lies in none. Nothing is read from disk: whether the
// place exists, and where its links lead, is the caller's check below the folder.
std::vector<PageFolderPlace> page_folders_holding(const PathService& paths, std::string_view path);

}  // namespace quorvalen
