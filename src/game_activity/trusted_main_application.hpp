#pragma once
#include <string_view>

#include "shell/window.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace quorvalen::game_activity {

inline constexpr const char* kUntrustedCallerText =
    "Native game activity is available only in the trusted main application.";

// The host of the service's web application on the first start-up route; only its page in window
// main may drive game activity (and the voice overlay's controls).
std::string_view primary_application_host();

// True for window main showing an https page of the primary application host on port 443 with no
// user name or password. Path, query and fragment play no part.
bool is_trusted_main_application(std::string_view label, const Url& url);

// Reads the caller's URL anew on every call, so a page that navigated away is refused at once.
Status require_trusted_main_application(const Window& caller);

}  // namespace quorvalen::game_activity
