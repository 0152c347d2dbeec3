#include "shell/plugins/updater/program_install.hpp"

#include "support/files.hpp"

namespace quorvalen {

std::filesystem::path program_update_temp(const std::filesystem::path& program) {
    return program.parent_path() / ("." + program.filename().string() + ".update");
}

Status install_program_file(const std::filesystem::path& program, std::string_view bytes) {
    if (program.empty() || !program.has_filename()) return fail("The update could not be installed: the program's file is unknown.");
    AtomicWrite how{program, program_update_temp(program), Durability::WriteThrough, 0755};
    if (auto written = write_file_atomically(how, bytes); !written) {
        return fail("The update could not be installed: " + written.error().text);
    }
    return {};
}

}  // namespace quorvalen
