#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvalen {

// One running executable instance. processId, creationTime and imagePath together are its
// identity: two inspections of the same running process give byte-identical values.
struct InspectedProcess {
    std::string imagePath;       // canonical path of the program file
    std::string executableName;  // last component of imagePath, letter case kept; ends in ".exe"
    std::uint64_t creationTime = 0;  // 100 ns units since 1601-01-01 UTC
    std::uint64_t startedAtMs = 0;   // Unix milliseconds
    std::uint32_t processId = 0;

    bool operator==(const InspectedProcess&) const = default;
};

inline constexpr const char* kRunningApplicationsErrorText = "Could not read running applications. Try again shortly.";

// 1970-01-01 in creationTime units, and the same in milliseconds since 1601.
inline constexpr std::uint64_t kUnixEpochCreationTime = 116'444'736'000'000'000ull;
inline constexpr std::uint64_t kUnixEpochMsSince1601 = 11'644'473'600'000ull;

class ProcessInspector {
public:
    virtual ~ProcessInspector() = default;
    // Nothing when the process cannot be read or is not an eligible program.
    virtual std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const = 0;
    // Every eligible process, in the system's enumeration order.
    Result<std::vector<InspectedProcess>> list_running_applications() const {
        const std::atomic<bool> never{false};
        return list_running_applications_until(never);
    }
    // The same, ended early once `stop` is raised: the processes not reached by then are left out.
    virtual Result<std::vector<InspectedProcess>> list_running_applications_until(const std::atomic<bool>& stop) const = 0;
};

// The eligibility rules shared by every platform: an image file name ending in ".exe" in any ASCII
// case, no control character in it, valid UTF-8, started in 1970 or later.
std::optional<InspectedProcess> make_inspected_process(std::string image_path, std::uint64_t creation_time,
                                                       std::uint32_t process_id);

}  // namespace quorvalen
