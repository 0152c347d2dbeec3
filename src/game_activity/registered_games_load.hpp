#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game_activity/configuration.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// Reads, bounds and migrates registered-games-v1.json; writes nothing. A file that does not exist
// gives the new record; every other failure gives one of the load sentences.
Result<Configuration> load_registered_games(const std::filesystem::path& path);

// The load's record with the bytes it was read from (none when there was no file), which the save
// at the start must still find in the file.
struct LoadedRegisteredGames {
    Configuration configuration;
    std::string bytes;
};
Result<LoadedRegisteredGames> load_registered_games_and_bytes(const std::filesystem::path& path);

// Adds the catalogId of every entry that has one and does not share, in list order.
void add_unshared_catalog_ids(std::set<std::string>& ids, const std::vector<LocalGame>& games);

// What the service start goes on with: the record, and the sentence of the step that failed.
struct RegisteredGamesStart {
    Configuration configuration;
    std::optional<std::string> start_error;
};

// The load as the service start uses it: never fails. A failed load gives the new record; a
// migrated record is backed up (version 1 only) and saved; any failure switches detection off.
RegisteredGamesStart load_registered_games_for_start(const std::filesystem::path& path);

// Its steps after the load, on what the load gave; the file may have changed since, and a save then
// keeps it as it is.
RegisteredGamesStart registered_games_start(const std::filesystem::path& path, Result<LoadedRegisteredGames> loaded);

}  // namespace quorvalen::game_activity
