#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "game_activity/game_activity_service.hpp"

namespace quorvalen::game_activity::testing {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The registered games the program saved in its data folder; a discarded value when the file is
// missing or holds no JSON.
inline nlohmann::json saved_registered_games(const std::filesystem::path& data_dir) {
    std::ifstream file(data_dir / "config" / kRegisteredGamesFileName);
    return nlohmann::json::parse(file, nullptr, false);
}

}  // namespace quorvalen::game_activity::testing
