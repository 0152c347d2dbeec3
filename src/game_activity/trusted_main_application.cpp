#include "game_activity/trusted_main_application.hpp"

#include "config/app_config.hpp"
#include "config/deployment_settings.hpp"

namespace quorvalen::game_activity {

std::string_view primary_application_host() { return deployment::host_regional_app; }

bool is_trusted_main_application(std::string_view label, const Url& url) {
    // The parser has lower-cased the scheme and host and dropped an explicit default port.
    return label == kMainWindowLabel && url.scheme == "https" && url.host == primary_application_host() &&
           url.effective_port() == 443 && url.username.empty() && url.password.empty();
}

Status require_trusted_main_application(const Window& caller) {
    const auto url = parse_url(caller.current_url());
    if (!url || !is_trusted_main_application(caller.label(), *url)) return fail(kUntrustedCallerText);
    return {};
}

}  // namespace quorvalen::game_activity
