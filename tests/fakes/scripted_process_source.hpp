#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_inspection.hpp"

namespace quorvalen::testing {

// A process table that a test writes: what the next listing returns (or its failure) and, apart
// from it, what inspecting one process id returns, so a process can change or vanish between the
// listing and a later inspection. Safe to use from several threads.
class ScriptedProcessSource final : public ProcessInspector {
public:
    // The listing, in the order given; inspections of listed ids answer the same records unless
    // set apart with set_inspection.
    void set_listing(std::vector<InspectedProcess> processes);
    // Every later listing fails with the listing's error text, until set_listing.
    void fail_listing();
    // What inspecting this id answers from now on, whatever the listing says; none: not readable.
    void set_inspection(std::uint32_t process_id, std::optional<InspectedProcess> answer);

    std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const override;
    Result<std::vector<InspectedProcess>> list_running_applications_until(const std::atomic<bool>& stop) const override;

    // How many listings were taken.
    std::size_t listings() const;

private:
    mutable std::mutex mutex_;
    std::vector<InspectedProcess> listing_;
    bool listing_fails_ = false;
    std::map<std::uint32_t, std::optional<InspectedProcess>> inspections_;
    mutable std::size_t listings_ = 0;
};

// A record as a Windows program under a compatibility layer shows it: the file name is the last
// component of `image_path`; started `creation_time` units after 1970.
InspectedProcess scripted_process(std::string image_path, std::uint32_t process_id, std::uint64_t creation_time = 1);

}  // namespace quorvalen::testing
