#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_descriptor.hpp"
#include "support/files.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The start of the name of every install's temporary: a hidden sibling in the program's own folder,
// so that the final rename stays on one file system; each install adds six characters of its own.
std::string program_update_temp_prefix(const std::filesystem::path& program);

// The install lock beside the program: ".<name>.update-lock", a 0600 file of the program's owner
// that stays between installs.
std::string program_update_lock_name(const std::filesystem::path& program);

// Whether `name` is what an earlier install of `program` may have left in its folder: a temporary
// of its own (the prefix and six characters of mkstemp's letters and digits), or the one fixed
// name that every install used to share (".<name>.update"). Never the lock's name.
bool is_program_update_leftover(const std::filesystem::path& program, std::string_view name);

// How many entries of the program's folder one install looks through for leftovers: a folder such
// as /usr/local/bin may be large, and whoever can write it may fill it.
inline constexpr std::size_t kLeftoverSweepEntries = 16384;

// A new program, checked and written beside the installed one (executable, flushed), while the
// install lock keeps every other installer, of this process or another, out until it is dropped.
// Dropped unreplaced, it leaves the installed program as it was.
class StagedProgram {
public:
    StagedProgram(FileDescriptor install_lock, StagedFile file, std::filesystem::path folder)
        : install_lock_(std::move(install_lock)), file_(std::move(file)), folder_(std::move(folder)) {}

    // Puts the new program in place with one rename. Kept apart from settle() so that a caller who
    // decides under a lock whether to replace holds it only for the rename.
    Status replace();
    // Flushes the folder, so that the rename survives a power cut.
    void settle();

private:
    FileDescriptor install_lock_;
    StagedFile file_;
    std::filesystem::path folder_;
};

// Checks that the package is a program for this machine (against `running`, the running program's
// own file), takes the install lock (refused at once while another installer holds it), removes
// the leftovers of earlier installs (regular files of this user only, links never followed) and
// writes the package beside `program`. Errors are whole sentences.
Result<StagedProgram> stage_program_file(const std::filesystem::path& program, std::string_view package,
                                         const std::filesystem::path& running);

// Replaces the program file with `package` in one step: stage_program_file, replace, settle. On
// failure the installed program is untouched and the temporary is gone.
Status install_program_file(const std::filesystem::path& program, std::string_view package,
                            const std::filesystem::path& running);

}  // namespace quorvalen
