#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/command_line_turns.hpp"
#include "platform/path_walk.hpp"
#include "platform/proc_readers.hpp"
#include "platform/process_inspection.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen {

// What resolving the command lines of Wine processes may cost one listing in all: half of it for
// short turns, half for long ones (command_line_turns.hpp); and the time a listing may take, which
// bounds every read and look-up of it: each is made only before the listing's time is up, and a
// read of another process waits no longer than that (proc_readers.hpp). A process whose command
// line needs look-ups once its half is spent is left out of that listing; one that the listing did
// not reach in its time, or whose reads were still out, stands as the last listing showed it.
inline constexpr std::size_t kMaxLookupsPerPass = 8192;
inline constexpr std::chrono::milliseconds kMaxPassWalkTime{50};

// Reads processes from a /proc tree. Windows programs run under Wine or Proton: their process image
// is Wine's loader, and the program is the ".exe" file that the loader maps (wine_process_image.hpp).
class ProcProcessTable final : public ProcessInspector {
public:
    struct Settings {
        std::filesystem::path proc_root = "/proc";
        std::uint32_t own_process_id = 0;
        // The moment the system booted, in creationTime units; start times in /proc count from it.
        std::uint64_t boot_creation_time = 0;
        std::uint64_t clock_ticks_per_second = 100;
        // What the time a listing may spend on command lines is measured with.
        std::shared_ptr<const WaitClock> clock = steady_wait_clock();
    };

    explicit ProcProcessTable(Settings settings);
    // A copy would be a second source of creation times.
    ProcProcessTable(const ProcProcessTable&) = delete;
    ProcProcessTable& operator=(const ProcProcessTable&) = delete;

    // The live system's table, one for the whole run, that every reader uses (the detector, the
    // overlay): the boot moment is measured once, so a process has one creationTime whoever reads it.
    static const ProcProcessTable& live();

    std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const override;
    // Listings take turns (one at a time), and each remembers its processes' turns for the next.
    // A listing that is stopped leaves out the processes it had not reached.
    Result<std::vector<InspectedProcess>> list_running_applications_until(const std::atomic<bool>& stop) const override;

private:
    struct ListingTurns;
    // What a process's image link tells, which any process's folder answers at once.
    enum class ImageKind { Other, Program, WineLoader };
    ImageKind glance(int proc_folder, std::uint32_t process_id) const;
    std::optional<InspectedProcess> inspect_in(int proc_folder, std::uint32_t process_id, const PassEnd& end,
                                               ListingTurns* listing) const;
    // The program a Wine loader process runs: in a listing, within the process's turn, which it
    // remembers; alone, within a full share.
    std::optional<std::string> wine_image(int process_folder, std::uint32_t process_id, std::uint64_t start_ticks,
                                          const PassEnd& end, ListingTurns* listing) const;

    Settings settings_;
    ProcReaders readers_;
    mutable std::mutex turns_mutex_;
    mutable CommandLineTurns turns_;
    // The last listing, ascending by id (under turns_mutex_): what a process that a listing could not
    // read stands as. No larger than a listing.
    mutable std::vector<InspectedProcess> last_listing_;
};

}  // namespace quorvalen
