#pragma once
#include <cstdint>
#include <string>

namespace quorvalen::game_activity {

// One running executable as the process inspection reads it. processId, creationTime and
// imagePath together name one instance: a reused process id comes back with another creation time.
struct InspectedProcess {
    std::string imagePath;       // canonical path of the image (UTF-8)
    std::string executableName;  // its last component, letter case unchanged
    std::uint64_t creationTime = 0;  // 100 ns units since 1601-01-01 UTC
    std::uint64_t startedAtMs = 0;   // Unix milliseconds
    std::uint32_t processId = 0;
};

}  // namespace quorvalen::game_activity
