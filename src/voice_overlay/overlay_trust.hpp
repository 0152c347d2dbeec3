#pragma once
#include <string_view>

#include "shell/window.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace quorvalen {

inline constexpr std::string_view kOverlayWindowLabel = "voice-overlay";
inline constexpr std::string_view kOverlayPagePath = "/voice-overlay.html";

// The control commands answer only the trusted main application; every cause of refusal, an
// address that cannot be read or parsed included, gives the one refusal text. The caller's URL is
// read anew on every call.
Status require_overlay_control_caller(const Window& caller);

// The shell's own pages, in either form the engine may use: quorvalen://localhost or
// http://quorvalen.localhost, without credentials or port. Path, query and fragment play no part.
bool is_local_asset_origin(const Url& url);

// The overlay's page itself: the exact path on the local asset origin, with neither query nor
// fragment (not even an empty one).
bool is_overlay_page_url(const Url& url);

// The overlay page in the overlay's own web view.
bool is_overlay_renderer(std::string_view label, const Url& url);

// What the overlay's web view may load: the local assets, the IPC bridge (ipc://localhost or
// http://ipc.localhost, without credentials or port) and avatar images inline as data URLs.
bool is_allowed_overlay_url(const Url& url);

// What the overlay web view's request filter lets through: the above without the two http forms,
// which on this desktop name no part of the program but a loopback server.
bool is_allowed_overlay_request(const Url& url);

}  // namespace quorvalen
