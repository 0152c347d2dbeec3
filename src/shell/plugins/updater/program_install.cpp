#include "shell/plugins/updater/program_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/plugins/updater/program_elf.hpp"
#include "shell/plugins/updater/updater_texts.hpp"
#include "support/ascii.hpp"
#include "support/folder_walk.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

std::unexpected<std::string> install_failed(const std::string& cause) { return fail(kInstallFailedPrefix + cause); }

// The install lock: a file beside the program that every install holds (flock) from before its
// sweep until after the rename. Only the program's owner can open it (0600, made by this user and
// refused otherwise), so no other user can keep installs out by holding it; flock also refuses a
// second open of this very process.
Result<FileDescriptor> take_install_lock(const FileDescriptor& folder, const std::filesystem::path& path) {
    const std::string not_ours = "the lock file " + path.string() + " is not a file of this user.";
    // O_NONBLOCK: a FIFO planted there opens at once, and is then refused as not a file.
    FileDescriptor fd(::openat(folder.get(), path.filename().c_str(),
                               O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == EISDIR) return fail(not_ours);
        return fail(last_system_error_text());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(last_system_error_text());
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return fail(not_ours);
    // Whatever the umask, or an older hand, made of it: others must not open it.
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return fail(last_system_error_text());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(kInstallerBusyText);
        return fail(last_system_error_text());
    }
    return fd;
}

// Removes what killed installs left beside the program. Under the install lock no other install
// writes there, so every temporary found is abandoned. Best effort: what cannot be removed stays.
void remove_update_leftovers(const FileDescriptor& folder, const std::filesystem::path& folder_path,
                             const std::filesystem::path& program) {
    walk_folder(folder_path, kLeftoverSweepEntries, [&](const std::filesystem::directory_entry& entry) {
        const auto name = entry.path().filename();
        if (!is_program_update_leftover(program, name.native())) return true;
        // A link is looked at as a link and stays; a name swapped for a link after this look is
        // removed as a link, never followed.
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            (void)::unlinkat(folder.get(), name.c_str(), 0);
        }
        return true;
    });
}

}  // namespace

std::string program_update_temp_prefix(const std::filesystem::path& program) {
    return "." + program.filename().string() + ".update-";
}

std::string program_update_lock_name(const std::filesystem::path& program) {
    return program_update_temp_prefix(program) + "lock";
}

bool is_program_update_leftover(const std::filesystem::path& program, std::string_view name) {
    // mkstemp's six characters: ASCII letters and digits.
    constexpr std::size_t kUniqueLetters = 6;
    const std::string prefix = program_update_temp_prefix(program);
    if (name == std::string_view(prefix).substr(0, prefix.size() - 1)) return true;
    return name.size() == prefix.size() + kUniqueLetters && name.starts_with(prefix) &&
           std::ranges::all_of(name.substr(prefix.size()), [](char c) { return is_ascii_alphanumeric(c); });
}

Status StagedProgram::replace() {
    if (auto renamed = file_.rename_over_target(); !renamed) return install_failed(renamed.error().text);
    return {};
}

void StagedProgram::settle() { (void)sync_folder(folder_); }

Result<StagedProgram> stage_program_file(const std::filesystem::path& program, std::string_view package,
                                         const std::filesystem::path& running) {
    if (program.empty() || !program.has_filename()) return install_failed(kProgramUnknownText);
    if (auto runs = check_package_runs_here(package, running); !runs) return install_failed(runs.error());
    const auto folder = program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
    const FileDescriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) return install_failed(last_system_error_text());
    auto lock = take_install_lock(folder_fd, folder / program_update_lock_name(program));
    if (!lock) return install_failed(lock.error());
    remove_update_leftovers(folder_fd, folder, program);
    auto staged =
        stage_file_uniquely(program, program_update_temp_prefix(program), Durability::WriteThrough, 0755, package);
    if (!staged) return install_failed(staged.error().text);
    return StagedProgram(std::move(*lock), std::move(*staged), folder);
}

Status install_program_file(const std::filesystem::path& program, std::string_view package,
                            const std::filesystem::path& running) {
    auto staged = stage_program_file(program, package, running);
    if (!staged) return fail(staged.error());
    if (auto replaced = staged->replace(); !replaced) return replaced;
    staged->settle();
    return {};
}

}  // namespace quorvalen
