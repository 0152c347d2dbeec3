#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvalen::gtk {

// Carries out a window's browser arguments on its web view's settings. Answers the arguments
// this engine knows nothing of, for the caller to report.
std::vector<std::string> apply_browser_arguments(WebKitSettings* settings, std::string_view arguments);

}  // namespace quorvalen::gtk
