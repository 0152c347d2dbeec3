#pragma once
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// The temporary the new program is written to: a hidden sibling in the program's own folder, so
// that the final rename stays on one file system.
std::filesystem::path program_update_temp(const std::filesystem::path& program);

// Replaces the program file with `bytes` in one step: write beside it (executable), fsync,
// rename over it, fsync the folder. On failure the installed program is untouched and the
// temporary is gone.
Status install_program_file(const std::filesystem::path& program, std::string_view bytes);

}  // namespace quorvalen
