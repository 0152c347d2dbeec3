#include "program_environment.hpp"

#include "virtual_display.hpp"

namespace quorvalen::e2e {

std::map<std::string, std::string> program_environment(const std::string& display, const std::filesystem::path& home,
                                                       const std::filesystem::path& settings) {
    auto env = display_environment(display);
    env.insert({{"HOME", home.string()},
                {"XDG_DATA_HOME", (home / "data").string()},
                {"XDG_CONFIG_HOME", (home / "config").string()},
                {"XDG_CACHE_HOME", (home / "cache").string()},
                {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                {"WAYLAND_DISPLAY", ""},
                {"QUORVALEN_TEST_SETTINGS", settings.string()}});
    return env;
}

std::optional<std::pair<std::string, std::string>> console_entry(const std::string& line, const std::string& tag) {
    const auto start = line.find(tag + " ");
    if (start == std::string::npos) return std::nullopt;
    const auto rest = line.substr(start + tag.size() + 1);
    const auto cut = rest.find('=');
    if (cut == std::string::npos) return std::nullopt;
    return std::make_pair(rest.substr(0, cut), rest.substr(cut + 1));
}

}  // namespace quorvalen::e2e
