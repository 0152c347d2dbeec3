#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorvalen {

// True for the names of Wine's and Proton's loader programs, whose processes run Windows programs.
bool is_wine_loader(std::string_view file_name);

// The Windows program that a Wine loader process runs, from the process's open /proc folder: the
// ".exe" file it maps, by its path; else the program path of its command line, mapped through the
// prefix's dosdevices, when that file is one the process maps. Nothing for Wine's own programs and
// for any path that is not the file the process runs.
std::optional<std::string> wine_program_image(int process_folder);

}  // namespace quorvalen
