#pragma once
#include <string_view>

#include "shell/shell_config.hpp"
#include "support/result.hpp"

namespace quorvalen {

inline constexpr std::string_view kProductName = "Quorvalen";
// The web view's user agent: this, then the program's version.
inline constexpr std::string_view kUserAgentPrefix =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36 QuorvalenApp/";

// The built-in application configuration: identity, window main, the updater's settings, the
// grants and the default window icon. Fails only on a version text that is not a semantic version
// or grants that do not build.
Result<ShellConfig> build_app_config();

// The 32 by 32 RGBA default window icon (4,096 bytes, fully opaque).
WindowIcon default_window_icon();

}  // namespace quorvalen
