#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// Texts the shell's plugins answer pages with.

// A command of another platform's windowing that Linux has no counterpart for.
inline std::string unsupported_on_platform_text(std::string_view command) {
    return std::string(command) + " is unsupported on this platform.";
}

inline constexpr std::string_view kWindowNotFoundText = "window not found";

}  // namespace quorvalen
