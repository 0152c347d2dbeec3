#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/path_walk.hpp"
#include "platform/process_inspection.hpp"

namespace quorvalen {

// What resolving the command lines of Wine processes may cost one listing in all; a process whose
// command line needs look-ups once they are spent is left out of that listing.
inline constexpr std::size_t kMaxLookupsPerPass = 8192;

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
    };

    explicit ProcProcessTable(Settings settings);
    // A copy would be a second source of creation times.
    ProcProcessTable(const ProcProcessTable&) = delete;
    ProcProcessTable& operator=(const ProcProcessTable&) = delete;

    // The live system's table, one for the whole run, that every reader uses (the detector, the
    // overlay): the boot moment is measured once, so a process has one creationTime whoever reads it.
    static const ProcProcessTable& live();

    std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const override;
    Result<std::vector<InspectedProcess>> list_running_applications() const override;

private:
    std::optional<InspectedProcess> inspect_in(int proc_folder, std::uint32_t process_id, LookupBudget& pass) const;

    Settings settings_;
};

}  // namespace quorvalen
