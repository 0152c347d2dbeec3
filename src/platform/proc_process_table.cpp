#include "platform/proc_process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/proc_files.hpp"
#include "platform/proc_lines.hpp"
#include "platform/wine_process_image.hpp"
#include "support/ascii.hpp"
#include "support/file_descriptor.hpp"

namespace quorvalen {
namespace {

constexpr std::uint64_t kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::string_view kDeletedSuffix = " (deleted)";

// One read into a small buffer: the fields needed come early in the line, well within it, so the
// rest of the line may be left unread.
std::optional<ProcStat> read_stat(int process_folder) {
    const FileDescriptor fd(::openat(process_folder, "stat", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::array<char, 1024> buffer;
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return parse_proc_stat({buffer.data(), static_cast<std::size_t>(n)});
}

std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A native program, when the file at its path is still the one it runs.
std::optional<std::string> native_program_image(int process_folder, std::string_view target) {
    if (target.ends_with(kDeletedSuffix)) return std::nullopt;
    std::string path(target);
    struct stat named {};
    struct stat running {};
    if (::stat(path.c_str(), &named) != 0 || ::fstatat(process_folder, "exe", &running, 0) != 0) return std::nullopt;
    if (named.st_dev != running.st_dev || named.st_ino != running.st_ino) return std::nullopt;
    return path;
}

// CLOCK_REALTIME - CLOCK_BOOTTIME in creationTime units. A thread put off between two readings
// would move the boot moment, and every start time with it, by as long as it waited: the boot
// clock is read on both sides of the real-time clock, and the closest of a few tries counts.
std::uint64_t measure_boot_creation_time() {
    const auto units = [](clockid_t clock) {
        std::timespec t{};
        ::clock_gettime(clock, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
    };
    std::int64_t boot = 0;
    std::int64_t closest = std::numeric_limits<std::int64_t>::max();
    for (int attempt = 0; attempt < 8 && closest > 10; ++attempt) {
        const std::int64_t boot_before = units(CLOCK_BOOTTIME);
        const std::int64_t realtime = units(CLOCK_REALTIME);
        const std::int64_t boot_after = units(CLOCK_BOOTTIME);
        if (boot_after - boot_before >= closest) continue;
        closest = boot_after - boot_before;
        boot = realtime - (boot_before + closest / 2);
    }
    // Both readings fit comfortably in 64 bits of 100 ns units until the year 30000.
    boot += static_cast<std::int64_t>(kUnixEpochCreationTime);
    return boot < 0 ? 0 : static_cast<std::uint64_t>(boot);
}

struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

ProcProcessTable::ProcProcessTable(Settings settings) : settings_(std::move(settings)) {}

const ProcProcessTable& ProcProcessTable::live() {
    static const ProcProcessTable table([] {
        const long ticks = ::sysconf(_SC_CLK_TCK);
        return Settings{.proc_root = "/proc",
                        .own_process_id = static_cast<std::uint32_t>(::getpid()),
                        .boot_creation_time = measure_boot_creation_time(),
                        .clock_ticks_per_second = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100};
    }());
    return table;
}

// A listing's look-ups for command lines: one half for first turns, the other for later ones, so
// that neither kind can keep the other waiting; and the turns the table remembers.
struct ProcProcessTable::ListingTurns {
    LookupBudget first_turns;
    LookupBudget later_turns;
    CommandLineTurns& turns;
};

std::optional<InspectedProcess> ProcProcessTable::inspect_in(int proc_folder, std::uint32_t process_id,
                                                             const PassEnd& end, ListingTurns* listing) const {
    if (process_id == 0 || process_id == settings_.own_process_id) return std::nullopt;
    std::array<char, 16> name{};  // "<id>/exe", later cut to "<id>"
    char* const id_end = std::to_chars(name.data(), name.data() + 10, process_id).ptr;
    std::memcpy(id_end, "/exe", 5);

    // Most processes are native programs without ".exe", and kernel threads, zombies and other users'
    // processes have no readable image: the one link tells, before anything is opened.
    std::array<char, PATH_MAX> glance_buffer;
    const auto glance = read_proc_link(proc_folder, name.data(), glance_buffer);
    if (glance.empty()) return std::nullopt;
    const bool wine = is_wine_loader(base_name(glance));
    if (!wine && !ends_with_ignoring_ascii_case(glance, ".exe")) return std::nullopt;

    // Everything else is read through the process's own folder, so it all belongs to one process
    // even when the id is reused meanwhile.
    *id_end = '\0';
    const FileDescriptor folder(::openat(proc_folder, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::nullopt;
    std::array<char, PATH_MAX> target_buffer;
    const auto target = read_proc_link(folder.get(), "exe", target_buffer);
    if (target != glance) return std::nullopt;
    const auto stat = read_stat(folder.get());
    if (!stat || stat->state == 'Z' || stat->state == 'X' || (stat->flags & kKernelThreadFlag)) return std::nullopt;
    auto image = wine ? wine_image(folder.get(), process_id, stat->start_ticks, end, listing)
                      : native_program_image(folder.get(), target);
    if (!image) return std::nullopt;
    // A backslash would read as a folder separator when paths are matched against catalog suffixes.
    if (image->find('\\') != std::string::npos) return std::nullopt;
    const std::uint64_t creation_time =
        settings_.boot_creation_time + stat->start_ticks * (10'000'000 / settings_.clock_ticks_per_second);
    return make_inspected_process(std::move(*image), creation_time, process_id);
}

std::optional<std::string> ProcProcessTable::wine_image(int process_folder, std::uint32_t process_id,
                                                        std::uint64_t start_ticks, const PassEnd& end,
                                                        ListingTurns* listing) const {
    if (listing == nullptr) {
        LookupBudget lookups(kMaxLookupsPerProcess, &end);
        CommandLineTurn turn{.lookups = lookups};
        return wine_program_image(process_folder, turn);
    }
    const ProcessTurns* earlier = listing->turns.find(process_id, start_ticks);
    const std::size_t share = earlier != nullptr ? kMaxLookupsPerProcess : kFirstTurnLookups;
    LookupBudget lookups(share, earlier != nullptr ? listing->later_turns : listing->first_turns);
    const std::size_t granted = lookups.left();
    CommandLineTurn turn{.lookups = lookups, .known = earlier != nullptr && earlier->resolved ? &*earlier->resolved : nullptr};
    auto image = wine_program_image(process_folder, turn);
    // A turn that had no look-ups to spend is no turn: the process keeps its place for the next pass.
    if (turn.resolved || (turn.walked && granted > 0)) {
        ProcessTurns turns{.start_ticks = start_ticks, .resolved = std::move(turn.resolved)};
        turns.last_full_turn = earlier != nullptr ? earlier->last_full_turn : 0;
        // A turn is full unless its look-ups ran out before the process had its whole share: in a
        // first turn, or cut short by its half of the pass or by the pass's end.
        const bool full = !lookups.ran_out() || (share == kMaxLookupsPerProcess && granted == share && !end.reached());
        if (full) turns.last_full_turn = listing->turns.pass();
        listing->turns.remember(process_id, std::move(turns));
    }
    return image;
}

std::optional<InspectedProcess> ProcProcessTable::inspect_process(std::uint32_t process_id) const {
    const FileDescriptor proc(::open(settings_.proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) return std::nullopt;
    const PassEnd end{.clock = settings_.clock.get(), .deadline = settings_.clock->now() + kMaxPassWalkTime};
    return inspect_in(proc.get(), process_id, end, nullptr);
}

Result<std::vector<InspectedProcess>> ProcProcessTable::list_running_applications_until(
    const std::atomic<bool>& stop) const {
    const std::unique_ptr<DIR, CloseFolder> folder(::opendir(settings_.proc_root.c_str()));
    if (!folder) return fail(kRunningApplicationsErrorText);
    std::vector<std::uint32_t> ids;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (const auto id = parse_decimal<std::uint32_t>(entry->d_name)) ids.push_back(*id);
    }
    // /proc itself lists ascending ids; other trees (tests, some filesystems) use hash order.
    std::sort(ids.begin(), ids.end());

    std::lock_guard lock(turns_mutex_);
    turns_.begin_pass(ids);
    std::vector<std::uint32_t> order = ids;
    turns_.sort_by_turn(order);
    const PassEnd end{.clock = settings_.clock.get(), .deadline = settings_.clock->now() + kMaxPassWalkTime, .stop = &stop};
    ListingTurns listing{.first_turns = LookupBudget(kMaxLookupsPerPass / 2, &end),
                         .later_turns = LookupBudget(kMaxLookupsPerPass - kMaxLookupsPerPass / 2, &end),
                         .turns = turns_};
    std::vector<InspectedProcess> processes;
    for (const auto id : order) {
        if (stop.load(std::memory_order_relaxed)) break;
        if (auto process = inspect_in(::dirfd(folder.get()), id, end, &listing)) processes.push_back(std::move(*process));
    }
    // The order of the enumeration, whatever the order of the turns.
    std::sort(processes.begin(), processes.end(),
              [](const InspectedProcess& a, const InspectedProcess& b) { return a.processId < b.processId; });
    return processes;
}

}  // namespace quorvalen
