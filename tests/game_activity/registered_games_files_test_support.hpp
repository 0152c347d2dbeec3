#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace quorvalen::game_activity::testing
