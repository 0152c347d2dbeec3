#include "shell/plugins/updater/program_elf.hpp"

#include "support/files.hpp"

namespace quorvalen {
namespace {

// e_ident (16 bytes), e_type (2), e_machine (2): what names the target.
constexpr std::size_t kHeaderBytes = 20;

// e_type values and p_type values this check tells apart.
constexpr std::uint64_t kObjectFile = 1;   // ET_REL
constexpr std::uint64_t kExecutable = 2;   // ET_EXEC
constexpr std::uint64_t kSharedFile = 3;   // ET_DYN: a position-independent program or a library
constexpr std::uint64_t kCoreDump = 4;     // ET_CORE
constexpr std::uint64_t kLoadSegment = 1;  // PT_LOAD
constexpr std::uint64_t kInterpreter = 3;  // PT_INTERP

// Where the fields read here lie in the headers of each word size.
struct ElfLayout {
    std::size_t header_size;     // e_ehsize
    std::size_t word;            // the width of addresses, offsets and sizes
    std::size_t entry_at;        // e_entry
    std::size_t table_at;        // e_phoff
    std::size_t entry_size_at;   // e_phentsize
    std::size_t count_at;        // e_phnum
    std::size_t program_header;  // the size of one program header
    std::size_t offset_at;       // p_offset within it
    std::size_t file_size_at;    // p_filesz within it
};
constexpr ElfLayout kLayout32{52, 4, 24, 28, 42, 44, 32, 4, 16};
constexpr ElfLayout kLayout64{64, 8, 24, 32, 54, 56, 56, 8, 32};

// An unsigned field of `width` bytes at `at`, in the file's byte order; the caller has checked
// that it lies inside the bytes.
std::uint64_t field(std::string_view bytes, bool little_endian, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + (little_endian ? width - 1 - i : i)]);
        value = value << 8 | byte;
    }
    return value;
}

// Whether Linux can start the package, whose target was already found to be this machine's.
Status check_startable(std::string_view package, const ElfTarget& target) {
    const ElfLayout& layout = target.word_class == 2 ? kLayout64 : kLayout32;
    if (package.size() < layout.header_size) return fail("the package is cut short: its ELF header is incomplete.");
    const auto read = [&](std::size_t at, std::size_t width) { return field(package, target.byte_order == 1, at, width); };

    const auto type = read(16, 2);
    if (type == kObjectFile) return fail("the package is an object file, not a program.");
    if (type == kCoreDump) return fail("the package is a core dump, not a program.");
    if (type != kExecutable && type != kSharedFile) {
        return fail("the package is an ELF file of type " + std::to_string(type) + ", not a program.");
    }

    const auto table = read(layout.table_at, layout.word);
    const auto entry_size = read(layout.entry_size_at, 2);
    const auto count = read(layout.count_at, 2);
    if (entry_size != layout.program_header) return fail("the package's program headers are not of its word size.");
    if (count > kMaxProgramHeaders) {
        return fail("the package has more than " + std::to_string(kMaxProgramHeaders) + " program headers.");
    }
    // Both sides stay far below 2^64: count * entry_size is at most 1024 * 56.
    if (table > package.size() || count * entry_size > package.size() - table) {
        return fail("the package is cut short: its program headers reach past its end.");
    }
    bool loadable = false;
    bool interpreter = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto header = static_cast<std::size_t>(table + i * entry_size);
        const auto segment_type = read(header, 4);
        const auto offset = read(header + layout.offset_at, layout.word);
        const auto file_size = read(header + layout.file_size_at, layout.word);
        if (offset > package.size() || file_size > package.size() - offset) {
            return fail("the package is cut short: a segment reaches past its end.");
        }
        loadable = loadable || segment_type == kLoadSegment;
        interpreter = interpreter || segment_type == kInterpreter;
    }
    if (!loadable) return fail("the package has no loadable segment.");
    // A position-independent program names its loader or, linked statically, its start.
    if (type == kSharedFile && !interpreter && read(layout.entry_at, layout.word) == 0) {
        return fail("the package is a shared library, not a program.");
    }
    return {};
}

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
    return check_package_runs_on(package, *own);
}

Status check_package_runs_on(std::string_view package, const ElfTarget& here) {
    const auto offered = elf_target(package);
    if (!offered) return fail("the package is not a Linux (ELF) program.");
    if (*offered != here) {
        return fail("the package is a program for " + elf_target_text(*offered) + ", and this Quorvalen runs on " +
                    elf_target_text(here) + ".");
    }
    return check_startable(package, *offered);
}

}  // namespace quorvalen
