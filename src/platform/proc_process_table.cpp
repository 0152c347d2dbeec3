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
#include "platform/proc_readers.hpp"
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

// A listing's look-ups for command lines: one half for short turns, the other for long ones, so
// that neither kind can keep the other waiting; the turns the table remembers; and what the
// listing's turns came to so far.
struct ProcProcessTable::ListingTurns {
    LookupBudget short_turns;
    LookupBudget long_turns;
    CommandLineTurns& turns;
    bool turn_taken = false;  // a process of this listing had its turn
    bool skipped = false;     // the last process inspected had none: its reads were refused
};

namespace {

// A process's entries read within a pass: each read only while the pass has time, waited for at
// most until its end, through the table's readers.
class PassEntries final : public ProcessEntries {
public:
    PassEntries(const ProcReaders& readers, int folder, std::uint32_t process_id, const PassEnd& end)
        : readers_(readers), folder_(folder), process_id_(process_id), end_(end) {}

    std::optional<std::string> entry(const char* name, std::size_t max_bytes) override {
        if (!may_read()) return std::nullopt;
        return settle(readers_.read_entry(folder_, process_id_, name, max_bytes, wait()));
    }
    std::optional<std::string> link(const std::string& name) override {
        if (!may_read()) return std::nullopt;
        return settle(readers_.read_link(folder_, process_id_, name, wait()));
    }

    bool refused = false;   // a read was not made: the pass had ended, or the process or the readers were held
    bool read_cut = false;  // a read was still out when its wait ended
    bool read_any = false;  // a read returned

private:
    bool may_read() {
        if (refused || read_cut || !end_.reached()) return !refused && !read_cut;
        refused = true;
        return false;
    }
    std::chrono::nanoseconds wait() const {
        if (end_.clock == nullptr || end_.deadline == SteadyTime::max()) return kMaxPassWalkTime;
        return std::max(std::chrono::nanoseconds(0), end_.deadline - end_.clock->now());
    }
    std::optional<std::string> settle(std::expected<std::string, ProcReadGap> read) {
        if (read) {
            read_any = true;
            return std::move(*read);
        }
        if (read.error() == ProcReadGap::TimedOut) read_cut = true;
        if (read.error() == ProcReadGap::Outstanding || read.error() == ProcReadGap::NoReader) refused = true;
        return std::nullopt;
    }

    const ProcReaders& readers_;
    int folder_;
    std::uint32_t process_id_;
    const PassEnd& end_;
};

}  // namespace

ProcProcessTable::ImageKind ProcProcessTable::glance(int proc_folder, std::uint32_t process_id) const {
    if (process_id == 0 || process_id == settings_.own_process_id) return ImageKind::Other;
    std::array<char, 16> name{};
    std::memcpy(std::to_chars(name.data(), name.data() + 10, process_id).ptr, "/exe", 5);
    std::array<char, PATH_MAX> buffer;
    const auto image = read_proc_link(proc_folder, name.data(), buffer);
    if (image.empty()) return ImageKind::Other;
    if (is_wine_loader(base_name(image))) return ImageKind::WineLoader;
    return ends_with_ignoring_ascii_case(image, ".exe") ? ImageKind::Program : ImageKind::Other;
}

std::optional<InspectedProcess> ProcProcessTable::inspect_in(int proc_folder, std::uint32_t process_id,
                                                             const PassEnd& end, ListingTurns* listing) const {
    if (listing != nullptr) listing->skipped = false;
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
    PassEntries entries(readers_, process_folder, process_id, end);
    if (listing == nullptr) {
        LookupBudget lookups(kMaxLookupsPerProcess, &end);
        CommandLineTurn turn{.entries = entries, .lookups = lookups};
        return wine_program_image(turn);
    }
    const ProcessTurns* earlier = listing->turns.find(process_id, start_ticks);
    const bool long_turn = earlier != nullptr && earlier->needs_long_turn;
    const std::size_t share = long_turn ? kMaxLookupsPerProcess : kFirstTurnLookups;
    LookupBudget lookups(share, long_turn ? listing->long_turns : listing->short_turns);
    const std::size_t granted = lookups.left();
    CommandLineTurn turn{.entries = entries,
                         .lookups = lookups,
                         .known = earlier != nullptr && earlier->resolved ? &*earlier->resolved : nullptr};
    auto image = wine_program_image(turn);
    // Left unread: the listing keeps what the last one showed of it.
    listing->skipped = entries.refused || entries.read_cut;
    // A turn that could read nothing, or needed look-ups and had none, is no turn: the process
    // keeps its place for the next pass.
    if (!entries.read_any && !entries.read_cut) return image;
    if (turn.starved && !entries.read_cut) return image;
    const TurnEnd how{.ran_out = lookups.ran_out() || entries.refused,
                      .whole_share = long_turn && granted == share,
                      .pass_ended = end.reached(),
                      .opened_pass = !listing->turn_taken,
                      .read_cut = entries.read_cut};
    listing->turn_taken = true;
    ProcessTurns turns{.start_ticks = start_ticks,
                       .last_full_turn = earlier != nullptr ? earlier->last_full_turn : 0,
                       .last_turn = listing->turns.pass(),
                       .needs_long_turn = earlier != nullptr && earlier->needs_long_turn,
                       .resolved = std::move(turn.resolved)};
    if (!how.pass_ended && !how.read_cut) turns.needs_long_turn = lookups.ran_out();
    if (is_full_turn(how)) turns.last_full_turn = listing->turns.pass();
    listing->turns.remember(process_id, std::move(turns));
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
    std::vector<InspectedProcess> processes;
    // The processes this pass could not read stand as the last listing showed them, when it did.
    const auto carry = [&](std::uint32_t id) {
        const auto found =
            std::lower_bound(last_listing_.begin(), last_listing_.end(), id,
                             [](const InspectedProcess& p, std::uint32_t wanted) { return p.processId < wanted; });
        if (found != last_listing_.end() && found->processId == id) processes.push_back(*found);
    };

    // First every process's image link, and the few status reads of a native program that ends in
    // ".exe": none of them waits for the process's map lock, and each costs a few microseconds, as
    // the reads of `ps -e` do. Wine loaders then take their turns within the pass's time.
    std::vector<std::uint32_t> order;
    const PassEnd untimed{.stop = &stop};
    for (const auto id : ids) {
        if (stop.load(std::memory_order_relaxed)) break;
        const auto kind = glance(::dirfd(folder.get()), id);
        if (kind == ImageKind::WineLoader) {
            order.push_back(id);
        } else if (kind == ImageKind::Program) {
            if (auto process = inspect_in(::dirfd(folder.get()), id, untimed, nullptr)) {
                processes.push_back(std::move(*process));
            }
        }
    }
    turns_.sort_by_turn(order);
    const PassEnd end{.clock = settings_.clock.get(), .deadline = settings_.clock->now() + kMaxPassWalkTime, .stop = &stop};
    ListingTurns listing{.short_turns = LookupBudget(kMaxLookupsPerPass / 2, &end),
                         .long_turns = LookupBudget(kMaxLookupsPerPass - kMaxLookupsPerPass / 2, &end),
                         .turns = turns_};
    std::size_t next = 0;
    for (; next < order.size() && !end.reached(); ++next) {
        const auto id = order[next];
        if (readers_.outstanding(id)) {
            carry(id);
        } else if (auto process = inspect_in(::dirfd(folder.get()), id, end, &listing)) {
            processes.push_back(std::move(*process));
        } else if (listing.skipped) {
            carry(id);
        }
    }
    // A pass that was stopped lists only what it read; one that ran out of time keeps the rest.
    if (!stop.load(std::memory_order_relaxed)) {
        for (; next < order.size(); ++next) carry(order[next]);
    }
    // The order of the enumeration, whatever the order of the turns.
    std::sort(processes.begin(), processes.end(),
              [](const InspectedProcess& a, const InspectedProcess& b) { return a.processId < b.processId; });
    last_listing_ = processes;
    return processes;
}

}  // namespace quorvalen
