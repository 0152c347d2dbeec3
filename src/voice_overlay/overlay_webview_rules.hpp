#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/url.hpp"

namespace quorvalen {

// The overlay page's content security policy: scripts and styles of its own origin, images only
// inline, connections only to the IPC bridge, nothing else.
inline constexpr std::string_view kOverlayContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src data:; "
    "connect-src ipc: http://ipc.localhost; font-src 'none'; object-src 'none'; frame-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

// The headers an asset response of the overlay's web view carries, replacing any of the same
// name: the policy and "nosniff" when the request URL is on the local asset origin, none for any
// other URL or one that does not parse.
std::vector<std::pair<std::string, std::string>> overlay_page_headers(std::string_view request_url);

// What a refused navigation of the overlay's web view records: the scheme, a space and the
// path's first 120 Unicode scalar values.
std::string overlay_navigation_blocked_text(const Url& target);

}  // namespace quorvalen
