#pragma once
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/overlay_window.hpp"
#include "shell/shell_config.hpp"
#include "support/result.hpp"
#include "voice_overlay/overlay_native_state.hpp"

namespace quorvalen {

// The events thread's body: it reports once, true when it follows the desktop, false when it
// cannot (and then ends), and runs until the overlay stops it. A body that ends without a report
// has failed to start.
using OverlayEventsBody =
    std::function<void(const std::shared_ptr<OverlayNativeState>& native, std::promise<bool> started)>;
// Starts a thread running the closure; fails when no thread can be made.
using ThreadSpawner = std::function<Result<std::thread>(std::function<void()> body)>;

Result<std::thread> spawn_thread(std::function<void()> body);

// What the overlay window is built from besides the record.
struct OverlayWindowParts {
    // The shell backend's overlay window support.
    OverlayBackend* backend = nullptr;
    // The browser arguments of the configuration's window main; kept on the window's
    // configuration, though this engine has no such switches.
    std::string main_browser_arguments;
    // The request filter's web-process extension.
    std::string_view request_filter;
    // Load started and finished of the overlay's page (the placement's handler).
    std::function<void(const std::weak_ptr<OverlayNativeState>& native, const PageLoad& load)> on_page_load;
    // Takes the built window's operations.
    std::function<void(std::shared_ptr<OverlaySurface> surface)> attach_surface;
    OverlayEventsBody events_body;
    ThreadSpawner spawn = spawn_thread;
};

// The browser arguments of the first window labelled main, or "".
std::string main_browser_arguments(const std::vector<WindowConfig>& windows);

// The overlay window's configuration: hidden, 360 by 480, no frame, not resizable, never focused.
WindowConfig overlay_window_config(std::string browser_arguments);

// Builds the hidden overlay window, makes window main's web view report renderer failures to the
// overlay, starts the events thread and waits until it reports; UI thread. The thread's join
// handle, or why the overlay cannot run (a half-built window is left to the caller to destroy).
Result<std::thread> create_voice_overlay_window(const std::shared_ptr<OverlayNativeState>& native,
                                                const OverlayWindowParts& parts);

// A navigation of the overlay's web view goes on only to the overlay page; any other is recorded
// as the overlay's failure.
bool guard_overlay_navigation(const std::weak_ptr<OverlayNativeState>& native, const std::string& url);

// The overlay window is gone: the overlay is unavailable for the rest of the run.
void on_overlay_window_destroyed(const std::weak_ptr<OverlayNativeState>& native);

// The web process of a web view ended: the overlay's own stops the overlay, main's only retires
// the producer and hides it.
void on_overlay_renderer_failed(const std::weak_ptr<OverlayNativeState>& native, bool is_overlay);

// Makes the web view of `label` report renderer failures and, for the overlay's own, locks it
// down; the outcome goes into the record (a webview_ready bit, or the overlay's failure). UI thread.
void secure_overlay_webview(OverlayBackend& backend, std::string_view label, OverlaySurface* surface,
                            const std::weak_ptr<OverlayNativeState>& native, bool is_overlay);

}  // namespace quorvalen
