#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen::game_activity {

// registered-games-v1.pre-v2.json beside registered-games-v1.json.
std::filesystem::path registered_games_backup_path(const std::filesystem::path& settings);

// "<backup>.<pid>-<nanoseconds since 1970>.pending" for a wall-clock reading of whole seconds and
// the nanoseconds within the second.
std::filesystem::path registered_games_pending_backup_path(const std::filesystem::path& backup, std::uint64_t pid,
                                                           std::uint64_t seconds, std::uint32_t nanoseconds);

// Keeps the exact bytes of a version-1 file once, before its migrated form is first saved. A
// backup that already holds those bytes is success; anything else at the backup path fails, and so
// does a file whose bytes are no JSON by the time of the backup.
Status preserve_registered_games_backup(const std::filesystem::path& settings);

// Writes the pending file as a new file, flushes it and moves it to the backup path without
// replacing anything there.
Status write_registered_games_backup(const std::filesystem::path& pending, std::string_view bytes,
                                     const std::filesystem::path& backup);

}  // namespace quorvalen::game_activity
