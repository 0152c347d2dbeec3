#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvalen {

inline constexpr std::string_view kMainWebViewMissingText = "Main WebView window was not found.";

// The web views' microphone and camera decisions, in the local data folder.
inline constexpr std::string_view kMediaPermissionFileName = "media-permissions.json";

// The service's web application on the main domain, its regional mirror on the main domain, and
// the web application on the regional domain, in that order.
std::array<std::string, 3> trusted_web_app_origins();

// Sets microphone and camera of the three origins back to "ask" in the main web view's store;
// answers "<origin>: microphone" and "<origin>: camera" for each, origin by origin.
Result<std::vector<std::string>> reset_webview_media_permissions(Shell& app);

}  // namespace quorvalen
