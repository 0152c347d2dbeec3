// The overlay's URL rules. Kept apart from the caller rules so that the overlay's request filter,
// which runs inside the web engine's own process, compiles them without the rest of the program.
#include <string>

#include "shell/ipc/ipc_protocol.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/participant_checks.hpp"

namespace quorvalen {
namespace {

bool has_no_credentials_or_port(const Url& url) {
    return url.username.empty() && url.password.empty() && !url.port;
}

// A local origin named by its scheme, or the same as an http host "<name>.localhost".
bool is_local_origin(const Url& url, std::string_view scheme) {
    if (!has_no_credentials_or_port(url) || !url.host) return false;
    if (url.scheme == scheme) return *url.host == "localhost";
    return url.scheme == "http" && *url.host == std::string(scheme) + ".localhost";
}

}  // namespace

bool is_local_asset_origin(const Url& url) { return is_local_origin(url, kAppScheme); }

bool is_overlay_page_url(const Url& url) {
    return is_local_asset_origin(url) && url.path == kOverlayPagePath && !url.query && !url.fragment;
}

bool is_overlay_renderer(std::string_view label, const Url& url) {
    return label == kOverlayWindowLabel && is_overlay_page_url(url);
}

bool is_allowed_overlay_url(const Url& url) {
    if (is_local_asset_origin(url) || is_local_origin(url, kIpcScheme)) return true;
    return url.scheme == "data" && is_valid_avatar_data_url(url.href());
}

// Nothing serves the shell under an http host here, and every "*.localhost" name resolves to the
// loopback addresses: an http alias would reach whatever listens there.
bool is_allowed_overlay_request(const Url& url) { return url.scheme != "http" && is_allowed_overlay_url(url); }

}  // namespace quorvalen
