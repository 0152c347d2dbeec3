#pragma once
#include <string>
#include <string_view>

#include "shell/shell_config.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// Labels of windows pages open: at most this long, in the label alphabet.
inline constexpr std::size_t kMaxWindowLabelLength = 128;

// The window a page asks for with `create_webview_window` {options}: its `label`, an `url` on the
// caller's own https origin, and the window settings the shell carries out (`title`, `width`,
// `height`, `minWidth`, `minHeight`, `x`, `y`, `center`, `resizable`, `maximized`, `visible`,
// `focus`, `decorations`, `alwaysOnTop`; logical pixels). Other members are ignored. Whether the
// label is free is the caller's check.
Result<WindowConfig> webview_window_config(const Json& options, std::string_view caller_url,
                                           std::string_view default_title);

}  // namespace quorvalen
