#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game_activity/local_game.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {

// The page's views are written with their members in ascending byte order of the keys, the order
// in which every object built for the page reaches it.

// The game being played, as the detector keeps it and the publisher sends it.
struct CurrentGame {
    std::string gameId;
    std::string name;
    std::uint64_t startedAt = 0;  // Unix milliseconds

    bool operator==(const CurrentGame&) const = default;
};

// One Registered Games entry as the page sees it; the full path stays out of it.
struct RegisteredGameView {
    std::string id;
    std::string name;
    std::string executableName;
    std::optional<std::string> catalogId;
    Source source = Source::manual;
    bool shareEnabled = true;
    bool running = false;
};

// {"gameId", "name", "startedAt"}.
Json current_game_view(const CurrentGame& game);

// {"catalogId" (only when present), "executableName", "id", "name", "running", "shareEnabled", "source"}.
Json registered_game_view(const RegisteredGameView& view);

// Sets `key` to "catalog" or "manual", replacing an earlier value of that key.
void write_game_source_field(Json& object, std::string_view key, Source source);

}  // namespace quorvalen::game_activity
