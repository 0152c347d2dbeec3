/*
 * Words the refusals and failures of a reveal call; each function copies its views into a new
 * string, so the text stays valid after the path or cause it was built from is gone.
 */
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvalen {

// Texts of the opener's reveal command.

inline constexpr std::string_view kNothingToRevealText = "No path to reveal was given.";
inline std::string reveal_paths_text(std::size_t max_count) {
    return "A call may reveal at most " + std::to_string(max_count) + " paths.";
}

inline std::string reveal_outside_folders_text(std::string_view path) {
    return "The path " + std::string(path) + " is outside the folders pages may reveal.";
}

inline std::string cannot_reveal_text(std::string_view path, std::string_view cause) {
    return "Could not reveal " + std::string(path) + ": " + std::string(cause);
}

}  // namespace quorvalen
