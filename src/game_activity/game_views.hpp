#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "game_activity/local_game.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {

// Every object built for the page is an nlohmann::json, whose objects keep their members in
// ascending byte order of the keys, the order in which the page receives them. The shell converts
// it to its own JSON type at the last moment, which keeps that order.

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
nlohmann::json current_game_view(const CurrentGame& game);

// {"catalogId" (only when present), "executableName", "id", "name", "running", "shareEnabled", "source"}.
nlohmann::json registered_game_view(const RegisteredGameView& view);

// Sets `key` to "catalog" or "manual", replacing an earlier value of that key.
void write_game_source_field(nlohmann::json& object, std::string_view key, Source source);

// The same value as the shell's JSON type, for a reply or an event; members keep byte order.
Json to_shell_json(const nlohmann::json& value);

}  // namespace quorvalen::game_activity
