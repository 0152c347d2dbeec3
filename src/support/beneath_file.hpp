#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quorvalen {

struct BeneathError {
    // The path, or a link on it, leads out of the folder.
    bool escapes = false;
    std::string text;
};

// Succeeds when `relative` below `folder` names anything at all (a folder too), every part of the
// path resolved inside that folder as read_file_beneath resolves it.
std::expected<void, BeneathError> find_beneath(const std::filesystem::path& folder,
                                               const std::filesystem::path& relative);

// Reads the regular file at `relative` below `folder`, at most max_bytes of it, resolving every
// part of the path (links included) inside that folder: ".." above it, an absolute link or a link
// out of it is refused, whatever is renamed meanwhile. Anything but a regular file is refused
// without waiting on it, as read_whole_file does.
std::expected<std::string, BeneathError> read_file_beneath(const std::filesystem::path& folder,
                                                           const std::filesystem::path& relative,
                                                           std::size_t max_bytes);

}  // namespace quorvalen
