#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvalen::game_activity {

// One recognised game's running process. The identity is "catalog:<catalog id>" for a catalog
// game, the entry's id ("manual:3") for a hand-registered one; it never changes, so a reader may
// keep it after the list's lock is released.
struct RunningGameEntry {
    std::string imagePath;
    std::string executableName;
    std::uint64_t creationTime = 0;
    std::uint64_t startedAtMs = 0;
    std::uint32_t processId = 0;
    std::shared_ptr<const std::string> gameIdentity;
};

// The recognised running processes in scan order. The detector alone writes it; the overlay looks
// one entry up under the lock. Never locked together with SharedCurrentGame.
struct RunningGameList {
    mutable std::mutex mutex;
    std::vector<RunningGameEntry> entries;
};

}  // namespace quorvalen::game_activity
