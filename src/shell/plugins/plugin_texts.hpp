#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// Texts several plugins answer pages with; each plugin's own texts are in its folder.

// A command of another platform's windowing that Linux has no counterpart for.
inline std::string unsupported_on_platform_text(std::string_view command) {
    return std::string(command) + " is unsupported on this platform.";
}

inline constexpr std::string_view kWindowNotFoundText = "window not found";

// A window the calling page neither is in nor opened: another page's, or the program's own.
inline std::string window_out_of_reach_text(std::string_view label) {
    return "A page may act only on its own window and the windows it opened; `" + std::string(label) +
           "` is neither.";
}

}  // namespace quorvalen
