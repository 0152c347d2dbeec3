#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quorvalen::e2e {

// The environment of one test user's launch of the program: the display's (display_environment),
// every folder below `home` (the runtime folder too, so parallel runs never hand over to each
// other), no Wayland, and the test settings.
std::map<std::string, std::string> program_environment(const std::string& display, const std::filesystem::path& home,
                                                       const std::filesystem::path& settings);

// "...: CONSOLE LOG <tag> key=value" -> key, value: what a test page script reports.
std::optional<std::pair<std::string, std::string>> console_entry(const std::string& line, const std::string& tag);

}  // namespace quorvalen::e2e
