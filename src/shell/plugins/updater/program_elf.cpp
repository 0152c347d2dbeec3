#include "shell/plugins/updater/program_elf.hpp"

#include "support/files.hpp"

namespace quorvalen {
namespace {

// e_ident (16 bytes), e_type (2), e_machine (2).
constexpr std::size_t kHeaderBytes = 20;

const char* machine_name(std::uint16_t machine) {
    switch (machine) {
        case 3: return "i386";
        case 8: return "mips";
        case 20: return "ppc";
        case 21: return "ppc64";
        case 22: return "s390x";
        case 40: return "arm";
        case 62: return "x86_64";
        case 183: return "aarch64";
        case 243: return "riscv";
        case 258: return "loongarch";
        default: return nullptr;
    }
}

}  // namespace

std::optional<ElfTarget> elf_target(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes || !bytes.starts_with("\x7f" "ELF")) return std::nullopt;
    ElfTarget target;
    target.word_class = static_cast<std::uint8_t>(bytes[4]);
    target.byte_order = static_cast<std::uint8_t>(bytes[5]);
    if ((target.word_class != 1 && target.word_class != 2) || (target.byte_order != 1 && target.byte_order != 2)) {
        return std::nullopt;
    }
    const auto low = static_cast<std::uint8_t>(bytes[target.byte_order == 1 ? 18 : 19]);
    const auto high = static_cast<std::uint8_t>(bytes[target.byte_order == 1 ? 19 : 18]);
    target.machine = static_cast<std::uint16_t>(high << 8 | low);
    return target;
}

std::string elf_target_text(const ElfTarget& target) {
    const char* name = machine_name(target.machine);
    return (name != nullptr ? std::string(name) : "machine " + std::to_string(target.machine)) + " (" +
           (target.word_class == 2 ? "64-bit" : "32-bit") + ", " +
           (target.byte_order == 1 ? "little-endian" : "big-endian") + ")";
}

Status check_package_runs_here(std::string_view package, const std::filesystem::path& running) {
    const auto own_header = read_file_up_to(running, kHeaderBytes);
    if (!own_header) return fail("the running program's own file could not be read: " + own_header.error());
    const auto own = elf_target(*own_header);
    if (!own) return fail("the running program's own file is not an ELF program.");
    const auto offered = elf_target(package);
    if (!offered) return fail("the package is not a Linux (ELF) program.");
    if (*offered != *own) {
        return fail("the package is a program for " + elf_target_text(*offered) + ", and this Quorvalen runs on " +
                    elf_target_text(*own) + ".");
    }
    return {};
}

}  // namespace quorvalen
