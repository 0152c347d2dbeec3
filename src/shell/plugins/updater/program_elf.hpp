#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// What an ELF file's header says it runs on: its word size, byte order and machine.
struct ElfTarget {
    std::uint8_t word_class = 0;  // 1: 32-bit, 2: 64-bit
    std::uint8_t byte_order = 0;  // 1: little-endian, 2: big-endian
    std::uint16_t machine = 0;    // e_machine: 62 x86_64, 183 aarch64, ...

    bool operator==(const ElfTarget&) const = default;
};

// The target of the ELF header at the start of `bytes`; none when they hold no ELF header.
std::optional<ElfTarget> elf_target(std::string_view bytes);

// "aarch64 (64-bit, little-endian)"; a machine without a known name by its number.
std::string elf_target_text(const ElfTarget& target);

// The most program headers a package may have: a real program has about a dozen, and Linux loads
// no table larger than 64 KiB (1,170 64-bit headers) at all.
inline constexpr std::size_t kMaxProgramHeaders = 1024;

// A package must be a program for the machine this one runs on, as the running program's own file
// (`running`, /proc/self/exe in the program) says, and one that Linux can start: an executable
// (ET_EXEC), or a position-independent one (ET_DYN with a program interpreter or an entry point;
// a shared library has neither), whose program headers lie inside the file and hold a loadable
// segment, and whose segments all lie inside the file. Anything else, genuine or not, would leave
// a program that can no longer start. Only the headers are read, at most kMaxProgramHeaders of
// them. The error is the sentence's cause, without a prefix.
Status check_package_runs_here(std::string_view package, const std::filesystem::path& running);

// The same check against `here`, the target that the running program's own header names.
Status check_package_runs_on(std::string_view package, const ElfTarget& here);

}  // namespace quorvalen
