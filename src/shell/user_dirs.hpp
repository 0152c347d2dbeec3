#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvalen {

// The folder that user-dirs.dirs names for `key` (XDG_DOWNLOAD_DIR, ...): "$HOME/<rest>" or an
// absolute path. None when the key is missing, the value is neither, or it is $HOME itself (the
// way the file says a folder is switched off).
std::optional<std::filesystem::path> user_dir_from(std::string_view file_text, std::string_view key,
                                                   const std::filesystem::path& home);

}  // namespace quorvalen
