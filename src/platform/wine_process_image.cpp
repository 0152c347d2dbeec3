#include "platform/wine_process_image.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_set>
#include <vector>

#include "platform/proc_files.hpp"
#include "platform/proc_lines.hpp"
#include "support/ascii.hpp"

namespace quorvalen {
namespace {

// Only the start of maps is read. Lines go in address order, and Wine maps the program it runs
// low (its image base), before the libraries, whose lines hold long paths: a large game's maps
// reach its program within the first few hundred lines, which this bound exceeds by far. A process
// that maps tens of thousands of files (up to vm.max_map_count, 65,530 by default) is read no
// further, so its cost stays that of a few thousand lines.
constexpr std::size_t kMaxMapsBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxEnvironmentBytes = std::size_t{4} << 20;
// argv[0] is a path, so a path's length of the command line is enough.
constexpr std::size_t kMaxProgramArgumentBytes = PATH_MAX;

constexpr std::string_view kDeletedSuffix = " (deleted)";

// Windows paths take both separators.
std::vector<std::string_view> components(std::string_view path) { return path_names(path, "/\\"); }

// Wine's own programs live in <lib>/wine/<arch>-windows/ (x86_64-windows, i386-windows, ...).
bool is_wine_library_program(std::string_view path) {
    const auto parts = components(path);
    return parts.size() >= 3 && parts[parts.size() - 3] == "wine" && parts[parts.size() - 2].ends_with("-windows");
}

// The helpers that Wine starts in every prefix, by the name they run under: C:\windows\system32\<name>,
// or that file of the prefix by its Unix path.
bool is_wine_helper(std::string_view path) {
    static constexpr std::array<std::string_view, 6> kHelpers = {"services.exe", "winedevice.exe", "plugplay.exe",
                                                                 "svchost.exe",  "rpcss.exe",      "explorer.exe"};
    const auto parts = components(path);
    if (parts.size() < 3) return false;
    const auto name = parts[parts.size() - 1];
    const auto folder = parts[parts.size() - 2];
    if (!equal_ignoring_ascii_case(parts[parts.size() - 3], "windows") ||
        !(equal_ignoring_ascii_case(folder, "system32") || equal_ignoring_ascii_case(folder, "syswow64"))) {
        return false;
    }
    for (const auto helper : kHelpers) {
        if (equal_ignoring_ascii_case(name, helper)) return true;
    }
    return false;
}

std::string_view last_component(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// maps pads addresses to eight digits; map_files names them without leading zeros.
std::string map_files_entry(std::string_view range) {
    const auto dash = range.find('-');
    const auto unpadded = [](std::string_view hex) {
        const auto first = hex.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view("0") : hex.substr(first);
    };
    std::string entry = "map_files/";
    entry += unpadded(range.substr(0, dash));
    if (dash != std::string_view::npos) {
        entry += '-';
        entry += unpadded(range.substr(dash + 1));
    }
    return entry;
}

// The file behind a mapping, by the path that map_files gives now (the mapped file's own, with
// " (deleted)" once it is gone), with what stat reports of it. Following the link would reach the file
// itself, but that needs CAP_SYS_ADMIN, which a desktop user lacks; so the file found at the path must
// carry the inode that maps shows. Device numbers are not compared: maps shows the superblock's, which
// differs from what stat reports on btrfs subvolumes and overlay file systems.
std::optional<std::string> mapped_file(ProcessEntries& entries, const FileMapping& mapping, struct stat& info) {
    auto file = entries.link(map_files_entry(mapping.range));
    if (!file || !file->starts_with('/') || file->ends_with(kDeletedSuffix)) return std::nullopt;
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_ino != mapping.inode) {
        return std::nullopt;
    }
    return file;
}

// The program a command line names, resolved as Wine resolves it: a Unix path as it stands, a
// drive path through the prefix's dosdevices with each name looked up ignoring letter case.
std::optional<WalkedFile> program_from_command_line(ProcessEntries& entries, std::string_view argv0,
                                                    LookupBudget& lookups) {
    const bool unix_path = argv0.starts_with('/');
    const bool drive_path = argv0.size() > 3 && argv0[1] == ':' && (argv0[2] == '\\' || argv0[2] == '/');
    if (!unix_path && !drive_path) return std::nullopt;
    const auto names = unix_path ? path_names(argv0) : components(argv0.substr(3));
    if (names.empty() || names.size() > kMaxProgramPathComponents) return std::nullopt;

    if (unix_path) return walk_to_file("/", names, LetterCase::Exact, lookups);
    // Up to 4 MiB read under the process's map lock: only when the walk it leads to may start.
    if (lookups.left() == 0) return std::nullopt;
    const auto environment = entries.entry("environ", kMaxEnvironmentBytes);
    if (!environment) return std::nullopt;
    auto prefix = environment_variable(*environment, "WINEPREFIX");
    if (!prefix || prefix->empty()) {
        const auto home = environment_variable(*environment, "HOME");
        if (home && !home->empty()) prefix = *home + "/.wine";
    }
    // Wine refuses a prefix that is not an absolute path, and so does the walk.
    if (!prefix || prefix->empty()) return std::nullopt;
    const std::string drive = *prefix + "/dosdevices/" + ascii_lower(argv0[0]) + ':';
    return walk_to_file(drive, names, LetterCase::AsciiIgnored, lookups);
}

std::string first_argument(ProcessEntries& entries) {
    const auto arguments = entries.entry("cmdline", kMaxProgramArgumentBytes + 1);
    if (!arguments) return {};
    const auto end = arguments->find('\0');
    if (end == std::string::npos && arguments->size() > kMaxProgramArgumentBytes) return {};  // no path
    return arguments->substr(0, end);
}

// True when one of the process's mappings is the very file `device` and `inode` name.
bool maps_file(ProcessEntries& entries, const std::vector<FileMapping>& mappings, dev_t device, ino_t inode) {
    for (const auto& mapping : mappings) {
        if (mapping.inode != inode) continue;
        struct stat mapped {};
        if (mapped_file(entries, mapping, mapped) && mapped.st_dev == device) return true;
    }
    return false;
}

// The command line's program, when it is the very file of one of the process's mappings. The
// program an earlier turn resolved from the same command line needs no walk while its path still
// leads to the mapped file.
std::optional<std::string> mapped_command_line_program(std::string_view argv0, const std::vector<FileMapping>& mappings,
                                                       CommandLineTurn& turn) {
    // Wine starts its helpers by these names; resolving them would only find the prefix's placeholder files.
    if (is_wine_helper(argv0)) return std::nullopt;
    if (const ResolvedProgram* known = turn.known; known != nullptr && known->argv0 == argv0) {
        struct stat info {};
        if (::stat(known->path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == known->device &&
            info.st_ino == known->inode && maps_file(turn.entries, mappings, known->device, known->inode)) {
            turn.resolved = *known;
            return known->path;
        }
    }
    if (turn.lookups.left() == 0) {
        turn.starved = true;
        return std::nullopt;
    }
    turn.walked = true;
    auto program = program_from_command_line(turn.entries, argv0, turn.lookups);
    if (!program || !maps_file(turn.entries, mappings, program->info.st_dev, program->info.st_ino)) return std::nullopt;
    turn.resolved = ResolvedProgram{std::string(argv0), program->path, program->info.st_dev, program->info.st_ino};
    return std::move(program->path);
}

}  // namespace

bool is_wine_loader(std::string_view file_name) {
    return file_name == "wine" || file_name == "wine64" || file_name == "wine-preloader" ||
           file_name == "wine64-preloader";
}

std::optional<std::string> wine_program_image(CommandLineTurn& turn) {
    auto maps = turn.entries.entry("maps", kMaxMapsBytes);
    if (!maps) return std::nullopt;
    // A line cut by the bound could name a shorter path than the one mapped.
    if (maps->size() == kMaxMapsBytes) maps->erase(maps->find_last_of('\n') + 1);
    const auto mappings = file_mappings_at_offset_zero(*maps);

    // Windows programs, each path once, in address order; Wine's own library programs are no candidates.
    std::vector<const FileMapping*> programs;
    std::unordered_set<std::string_view> seen;
    for (const auto& mapping : mappings) {
        if (mapping.path.ends_with(kDeletedSuffix) || !ends_with_ignoring_ascii_case(mapping.path, ".exe") ||
            is_wine_library_program(mapping.path)) {
            continue;
        }
        if (seen.insert(mapping.path).second) programs.push_back(&mapping);
    }

    const auto argv0 = first_argument(turn.entries);
    std::optional<std::string> image;
    if (programs.empty()) {
        image = mapped_command_line_program(argv0, mappings, turn);
    } else {
        // A program that maps other programs runs the one its command line names, else the lowest.
        const FileMapping* chosen = programs.front();
        const auto wanted = last_component(argv0);
        for (const auto* program : programs) {
            if (!wanted.empty() && equal_ignoring_ascii_case(last_component(program->path), wanted)) {
                chosen = program;
                break;
            }
        }
        struct stat info {};
        image = mapped_file(turn.entries, *chosen, info);
    }
    if (image && is_wine_helper(*image)) return std::nullopt;
    return image;
}

}  // namespace quorvalen
