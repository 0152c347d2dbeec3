#include "shell/plugins/updater/program_install.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "shell/plugins/updater/program_elf.hpp"
#include "shell/plugins/updater/updater_texts.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

std::unexpected<std::string> install_failed(const std::string& cause) { return fail(kInstallFailedPrefix + cause); }

// An exclusive lock on the program's folder, which every install holds from writing its temporary
// until after the rename. The folder stays while program files come and go, so the lock holds for
// whichever file is at the program's name; flock also refuses a second open of this very process.
Result<FileDescriptor> lock_program_folder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(last_system_error_text());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(kInstallerBusyText);
        return fail(last_system_error_text());
    }
    return fd;
}

}  // namespace

std::string program_update_temp_prefix(const std::filesystem::path& program) {
    return "." + program.filename().string() + ".update-";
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
    auto lock = lock_program_folder(folder);
    if (!lock) return install_failed(lock.error());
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
