#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path_walk.hpp"

namespace quorvalen {

// A program path on a Wine process's command line that has more components than this is left
// unresolved: Windows paths are far shorter (260 characters, unless a program opts into more).
inline constexpr std::size_t kMaxProgramPathComponents = 256;
// What resolving one process's command line may cost, out of its pass's look-ups.
inline constexpr std::size_t kMaxLookupsPerProcess = 4096;

// True for the names of Wine's and Proton's loader programs, whose processes run Windows programs.
bool is_wine_loader(std::string_view file_name);

// The Windows program that a Wine loader process runs, from the process's open /proc folder: the
// ".exe" file it maps, by its path; else the program path of its command line, mapped through the
// prefix's dosdevices, when that file is one the process maps. Nothing for Wine's own programs, for
// any path that is not the file the process runs, and for a command line whose path goes beyond
// its bounds or the look-ups left in `pass`.
std::optional<std::string> wine_program_image(int process_folder, LookupBudget& pass);

}  // namespace quorvalen
