#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "game_activity/detector_hash_key.hpp"
#include "game_activity/inspected_process.hpp"

namespace quorvalen::game_activity {

// One running executable that the page may offer for registration.
struct RunningApplication {
    std::string processKey;      // make_process_key of the process
    std::string name;            // executableName without a lower-case ".exe" ending
    std::string executableName;  // letter case unchanged
    std::uint32_t processId = 0;

    bool operator==(const RunningApplication&) const = default;
};

// The display name: the file name without its last four bytes when they are exactly ".exe".
std::string running_application_name(std::string_view executable_name);

// Appends one item per process, in list order.
void collect_running_application_views(std::span<const InspectedProcess> processes, const DetectorHashKey& key,
                                       std::vector<RunningApplication>& out);

// Moves the last item of `items` (often a leading part of a longer list) back past every earlier one that orders strictly after it: by
// executableName as unsigned bytes, then by processId. Equal items keep their order.
void insert_running_application_view(std::span<RunningApplication> items);

// The running-applications list in page order, one item per process.
std::vector<RunningApplication> build_running_applications(const DetectorHashKey& key,
                                                           std::span<const InspectedProcess> processes);

// {"executableName", "name", "processId", "processKey"}.
nlohmann::json running_application_view(const RunningApplication& item);

}  // namespace quorvalen::game_activity
