#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/process_inspection.hpp"

namespace quorvalen {

// Reads processes from a /proc tree. Windows programs run under Wine or Proton: their process image
// is Wine's loader, and the program is the ".exe" file that the loader maps at offset 0.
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
    // The live system: /proc, this process's id, the measured boot moment.
    static ProcProcessTable live();

    std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const override;
    Result<std::vector<InspectedProcess>> list_running_applications() const override;

private:
    Settings settings_;
};

// The boot moment in creationTime units from CLOCK_REALTIME - CLOCK_BOOTTIME, rounded to the clock
// tick so that separately measured values agree and start times stay identical between readers.
std::uint64_t measure_boot_creation_time(std::uint64_t clock_ticks_per_second);

}  // namespace quorvalen
