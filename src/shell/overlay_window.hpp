#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell_config.hpp"
#include "shell/window_event.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// A path of the application scheme that no asset can have (assets are never hidden files). The
// overlay's own engine context answers it with an empty 403; its request filter sends every
// refused request there.
inline constexpr std::string_view kForbiddenRequestPath = "/.forbidden-request";
// The message the request filter sends from the web process once it watches a page.
inline constexpr std::string_view kRequestFilterReadyMessage = "request-filter-ready";

// What the overlay's web view may do; each runs on the UI thread.
struct OverlayWebViewRules {
    // A navigation of the web view goes on only when this answers true.
    std::function<bool(const std::string& url)> allow_navigation;
    // The headers an asset response gets, replacing any of the same name, by request URL.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& request_url)> page_headers;
    // Load started and load finished of the web view's pages.
    std::function<void(const PageLoad& load)> on_page_load;
    // The window is gone.
    std::function<void()> on_destroyed;
};

// The overlay window: hidden when built, above every other window when shown, never focused, not
// in taskbars, click-through and transparent, with a web view on an engine context of its own
// that keeps no data, serves the application assets and the IPC bridge, and opens no window and
// no download.
struct OverlayWindowSpec {
    // Label, page, title and size; the rest of it plays no part.
    WindowConfig window;
    OverlayWebViewRules rules;
    // A web-process extension (a shared object's bytes), loaded by the overlay's context alone. It
    // filters every request of the pages and sends kRequestFilterReadyMessage once it watches one.
    std::string_view request_filter;
};

// What the X server says about the overlay window's styles.
struct OverlayStyleReadBack {
    int input_shape_rectangles = -1;  // -1: unknown
    bool override_redirect = false;
    int visual_depth = 0;
};

// An event for the overlay's page whose payload is too large to write on the UI thread (the
// overlay's whole state: up to 256 participants with 32 KiB avatars).
struct OverlayEmission {
    // Writes the payload, once, on the runtime's in-order thread, in the order of the emissions:
    // JSON text as this program writes it (valid UTF-8, no NUL byte).
    std::function<std::string()> write_payload;
    // On the UI thread, once the payload was written and handed on: true when the page was handed
    // all of it (a large payload goes in pieces, one a turn of the main loop), false when it was
    // dropped because the window is gone or its page no longer listens. Not run when the program
    // ends first.
    std::function<void(bool handed)> settled;
    // On the UI thread, after a hand-over, when the page reports that the delivery failed (a
    // script error, the web process gone).
    std::function<void()> on_failure;
};

// The overlay window's operations; UI thread only. Windows are X window ids, 0 for none.
class OverlaySurface {
public:
    virtual ~OverlaySurface() = default;

    // Realizes the window when needed.
    virtual Result<std::uint64_t> native_handle() = 0;
    // Empties the input shape and makes the window one the window manager never handles; false
    // on an X error.
    virtual bool apply_click_through() = 0;
    virtual OverlayStyleReadBack read_styles() = 0;
    // Locks the web view down: no developer tools, no context menu, zoom held at 1, every
    // permission request denied, the request filter confirmed. The error names the failing step.
    virtual Status lock_down_web_view() = 0;

    // The desktop as the placement sees it: the active window, and whether a window is viewable,
    // minimised, or on another desktop (none when that cannot be read).
    virtual std::uint64_t active_window() = 0;
    virtual bool is_viewable(std::uint64_t window) = 0;
    virtual bool is_iconic(std::uint64_t window) = 0;
    virtual std::optional<bool> is_on_other_desktop(std::uint64_t window) = 0;
    // Whether a compositing manager draws the screen (without one the transparent window is
    // opaque); on_change runs whenever that changes.
    virtual bool is_composited() = 0;
    virtual void on_composited_changed(std::function<void()> on_change) = 0;

    // Moves and sizes the window (screen pixels), shows it and raises it above every other
    // window; false on an X error.
    virtual bool place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void hide() = 0;
    // Hands the event to the overlay's page alone, its payload written off the UI thread (see
    // OverlayEmission); false when it cannot be handed over now (the window is gone, or its page
    // does not listen), and then none of the emission's functions runs.
    virtual bool emit(std::string_view event, OverlayEmission emission) = 0;
};

// What a shell backend that can show the overlay offers besides the Shell interface; the program
// finds it on its Shell, and a backend without it has no overlay.
class OverlayBackend {
public:
    virtual ~OverlayBackend() = default;

    // Builds the overlay window, hidden, on the UI thread; the error is the backend's text.
    virtual Result<std::shared_ptr<OverlaySurface>> create_overlay_window(OverlayWindowSpec spec) = 0;
    // on_failure runs on the UI thread each time the web process of the window's web view ends.
    virtual Status watch_web_process(std::string_view label, std::function<void()> on_failure) = 0;
};

}  // namespace quorvalen
