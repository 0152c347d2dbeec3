#pragma once
#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The shell core's two small files live in the local data folder and are written through
// "<name>.tmp": flushed, renamed over the target and the folder flushed, since a power cut must not
// leave an empty file; a failed write removes its temporary.
Result<std::filesystem::path> local_data_file_path(const Shell& app, std::string_view file_name);
Status write_small_settings_file(const std::filesystem::path& path, std::string_view contents,
                                 const char* no_parent_text);

// The JSON whitespace the two files allow around their value.
bool is_json_space(char c);

}  // namespace quorvalen
