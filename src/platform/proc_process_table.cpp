#include "platform/proc_process_table.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string_view>

#include "support/files.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD

struct ProcStat {
    char state = '?';
    std::uint64_t flags = 0;
    std::uint64_t start_ticks = 0;
};

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The command name in parentheses may hold spaces and ')', so fields are counted after the last ')'.
std::optional<ProcStat> read_stat(const fs::path& dir) {
    const auto text = read_whole_file(dir / "stat");
    if (!text) return std::nullopt;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // fields[0] is the state (third field of the line), fields[19] the start time (22nd).
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    const auto flags = parse_number<std::uint64_t>(fields[6]);
    const auto start = parse_number<std::uint64_t>(fields[19]);
    if (!flags || !start) return std::nullopt;
    return ProcStat{fields[0][0], *flags, *start};
}

std::optional<std::string> read_link(const fs::path& link) {
    std::error_code error;
    auto target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    return target.string();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool has_exe_suffix(std::string_view path) {
    return path.size() >= 4 && equal_ignoring_ascii_case(path.substr(path.size() - 4), ".exe");
}

bool is_wine_loader(std::string_view name) {
    return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

// Wine's own programs (services, winedevice, explorer, ...) live in <lib>/wine/<arch>-windows/.
bool is_wine_library_program(std::string_view path) {
    const auto name_start = path.find_last_of('/');
    if (name_start == std::string_view::npos || name_start == 0) return false;
    const auto folder_start = path.find_last_of('/', name_start - 1);
    if (folder_start == std::string_view::npos || folder_start == 0) return false;
    const auto folder = path.substr(folder_start + 1, name_start - folder_start - 1);
    const auto parent_start = path.find_last_of('/', folder_start - 1);
    if (parent_start == std::string_view::npos) return false;
    const auto parent = path.substr(parent_start + 1, folder_start - parent_start - 1);
    return parent == "wine" && folder.ends_with("-windows");
}

struct MappedFile {
    std::string path;
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t inode = 0;
};

// ".exe" files mapped at offset 0, in address order, each path once.
std::vector<MappedFile> mapped_programs(const fs::path& dir) {
    std::vector<MappedFile> found;
    const auto maps = read_whole_file(dir / "maps");
    if (!maps) return found;
    std::string_view rest = *maps;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // address perms offset dev inode path
        std::string_view fields[5];
        std::size_t at = 0;
        bool complete = true;
        for (auto& field : fields) {
            const auto start = line.find_first_not_of(' ', at);
            if (start == std::string_view::npos) {
                complete = false;
                break;
            }
            const auto stop = line.find(' ', start);
            field = line.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
            at = stop == std::string_view::npos ? line.size() : stop;
        }
        if (!complete) continue;
        const auto path_start = line.find_first_not_of(' ', at);
        if (path_start == std::string_view::npos || line[path_start] != '/') continue;
        const std::string_view path = line.substr(path_start);
        if (path.ends_with(" (deleted)") || !has_exe_suffix(path) || is_wine_library_program(path)) continue;
        if (fields[2].find_first_not_of('0') != std::string_view::npos) continue;
        const auto colon = fields[3].find(':');
        if (colon == std::string_view::npos) continue;
        const auto major = parse_number<unsigned>(fields[3].substr(0, colon), 16);
        const auto minor = parse_number<unsigned>(fields[3].substr(colon + 1), 16);
        const auto inode = parse_number<std::uint64_t>(fields[4]);
        if (!major || !minor || !inode) continue;
        bool seen = false;
        for (const auto& earlier : found) seen = seen || earlier.path == path;
        if (!seen) found.push_back({std::string(path), *major, *minor, *inode});
    }
    return found;
}

std::vector<std::string> read_nul_list(const fs::path& file) {
    std::vector<std::string> items;
    const auto text = read_whole_file(file);
    if (!text) return items;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (end != 0) items.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return items;
}

std::string_view last_component_any_separator(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Resolves one path component as Wine does: exact name first, else the one entry that differs only
// in ASCII letter case.
std::optional<fs::path> resolve_component(const fs::path& folder, std::string_view name) {
    std::error_code error;
    if (fs::exists(folder / name, error)) return folder / name;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (equal_ignoring_ascii_case(entry.path().filename().string(), name)) return entry.path();
    }
    return std::nullopt;
}

// argv[0] as Wine saw it: a Unix path, or a drive path mapped through the prefix's dosdevices.
std::optional<std::string> program_from_command_line(const fs::path& dir, std::string_view argv0) {
    std::error_code error;
    fs::path candidate;
    if (argv0.starts_with('/')) {
        candidate = argv0;
    } else if (argv0.size() > 3 && argv0[1] == ':' && (argv0[2] == '\\' || argv0[2] == '/')) {
        std::string prefix;
        std::string home;
        for (const auto& variable : read_nul_list(dir / "environ")) {
            if (variable.starts_with("WINEPREFIX=")) prefix = variable.substr(11);
            if (variable.starts_with("HOME=")) home = variable.substr(5);
        }
        if (prefix.empty() && !home.empty()) prefix = home + "/.wine";
        if (prefix.empty()) return std::nullopt;
        const std::string drive = {ascii_lower(argv0[0]), ':'};
        fs::path current = fs::path(prefix) / "dosdevices" / drive;
        std::string_view rest = argv0.substr(3);
        while (!rest.empty()) {
            const auto end = rest.find_first_of("\\/");
            const auto component = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (component.empty()) continue;
            auto next = resolve_component(current, component);
            if (!next) return std::nullopt;
            current = *next;
        }
        candidate = current;
    } else {
        return std::nullopt;
    }
    const auto canonical = fs::canonical(candidate, error);
    if (error || !fs::is_regular_file(canonical, error)) return std::nullopt;
    return canonical.string();
}

std::optional<std::string> wine_program(const fs::path& dir) {
    const auto arguments = read_nul_list(dir / "cmdline");
    const std::string_view argv0 = arguments.empty() ? std::string_view() : arguments.front();
    const auto mapped = mapped_programs(dir);
    if (!mapped.empty()) {
        const MappedFile* chosen = &mapped.front();
        const auto wanted = last_component_any_separator(argv0);
        for (const auto& file : mapped) {
            if (!wanted.empty() && equal_ignoring_ascii_case(base_name(file.path), wanted)) {
                chosen = &file;
                break;
            }
        }
        struct stat info {};
        if (::stat(chosen->path.c_str(), &info) != 0) return std::nullopt;
        if (major(info.st_dev) != chosen->major || minor(info.st_dev) != chosen->minor ||
            info.st_ino != chosen->inode) {
            return std::nullopt;  // the file at that path is no longer the one the process runs
        }
        return chosen->path;
    }
    return program_from_command_line(dir, argv0);
}

std::optional<std::string> native_program(const fs::path& dir, const std::string& target) {
    if (target.ends_with(" (deleted)")) return std::nullopt;
    struct stat named {};
    struct stat running {};
    if (::stat(target.c_str(), &named) != 0 || ::stat((dir / "exe").c_str(), &running) != 0) return std::nullopt;
    if (!same_file(named, running)) return std::nullopt;
    return target;
}

}  // namespace

ProcProcessTable::ProcProcessTable(Settings settings) : settings_(std::move(settings)) {}

ProcProcessTable ProcProcessTable::live() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t ticks_per_second = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
    return ProcProcessTable({.proc_root = "/proc",
                             .own_process_id = static_cast<std::uint32_t>(::getpid()),
                             .boot_creation_time = measure_boot_creation_time(ticks_per_second),
                             .clock_ticks_per_second = ticks_per_second});
}

std::uint64_t measure_boot_creation_time(std::uint64_t clock_ticks_per_second) {
    std::timespec realtime{};
    std::timespec boottime{};
    ::clock_gettime(CLOCK_REALTIME, &realtime);
    ::clock_gettime(CLOCK_BOOTTIME, &boottime);
    const auto units = [](const std::timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
    };
    // Both readings fit comfortably in 64 bits of 100 ns units until the year 30000.
    const std::int64_t boot =
        units(realtime) - units(boottime) + static_cast<std::int64_t>(kUnixEpochCreationTime);
    const auto tick = static_cast<std::int64_t>(10'000'000 / clock_ticks_per_second);
    const std::int64_t rounded = (boot + tick / 2) / tick * tick;
    return rounded < 0 ? 0 : static_cast<std::uint64_t>(rounded);
}

std::optional<InspectedProcess> ProcProcessTable::inspect_process(std::uint32_t process_id) const {
    if (process_id == 0 || process_id == settings_.own_process_id) return std::nullopt;
    const fs::path dir = settings_.proc_root / std::to_string(process_id);
    const auto before = read_stat(dir);
    if (!before || before->state == 'Z' || before->state == 'X' || (before->flags & kKernelThreadFlag)) {
        return std::nullopt;
    }
    const auto target = read_link(dir / "exe");
    if (!target) return std::nullopt;
    const auto loader = base_name(*target);
    if (loader.starts_with("wineserver")) return std::nullopt;
    const auto image = is_wine_loader(loader) ? wine_program(dir) : native_program(dir, *target);
    if (!image) return std::nullopt;
    // A backslash would read as a folder separator when paths are matched against catalog suffixes.
    if (image->find('\\') != std::string::npos) return std::nullopt;
    // The id may have been reused while we read; the start time tells.
    const auto after = read_stat(dir);
    if (!after || after->start_ticks != before->start_ticks) return std::nullopt;
    const std::uint64_t creation_time =
        settings_.boot_creation_time + before->start_ticks * (10'000'000 / settings_.clock_ticks_per_second);
    return make_inspected_process(*image, creation_time, process_id);
}

Result<std::vector<InspectedProcess>> ProcProcessTable::list_running_applications() const {
    DIR* folder = ::opendir(settings_.proc_root.c_str());
    if (folder == nullptr) return fail(kRunningApplicationsErrorText);
    std::vector<std::uint32_t> ids;
    while (const dirent* entry = ::readdir(folder)) {
        if (const auto id = parse_number<std::uint32_t>(entry->d_name)) ids.push_back(*id);
    }
    ::closedir(folder);
    // /proc itself lists ascending ids; other trees (tests, some filesystems) use hash order.
    std::sort(ids.begin(), ids.end());
    std::vector<InspectedProcess> processes;
    for (const auto id : ids) {
        if (auto process = inspect_process(id)) processes.push_back(std::move(*process));
    }
    return processes;
}

}  // namespace quorvalen
