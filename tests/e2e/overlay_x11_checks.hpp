#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {

// What a test sees of the program's overlay window from an X connection of its own: the window,
// where it stands among the top-level windows, which input it takes, and what the screen shows.

// Starts xcompmgr on the display and waits until it owns the compositing selection; null when it
// did not come up.
std::unique_ptr<ChildProcess> start_compositing_manager(const std::string& display_name);
bool compositing_manager_runs(Display* display);

// The override-redirect top-level window with this title (the overlay is never managed, so it is
// a child of the root itself and not in the window manager's client list).
std::optional<::Window> find_override_redirect(Display* display, std::string_view title);

// The child of the root that holds `window`: its window manager frame, or the window itself when
// it is not managed.
std::optional<::Window> top_level_of(Display* display, ::Window window);

// Whether `upper`'s top level is stacked above `lower`'s among the children of the root.
std::optional<bool> stacked_above(Display* display, ::Window upper, ::Window lower);

// The number of rectangles of the window's input shape (0: every click passes through it).
std::optional<int> input_shape_rectangles(Display* display, ::Window window);

// Asks for the window's structure events (map, unmap, configure) on this connection.
void watch_structure(Display* display, ::Window window);
// Reads the connection's events until one of `type` (MapNotify, UnmapNotify) for the watched
// window arrives; false when none came within the limit.
bool wait_for_event(Display* display, ::Window window, int type, std::chrono::milliseconds limit);

// Pixels of the screen, as the compositing manager drew it onto the root, in 0xRRGGBB.
std::optional<std::uint32_t> screen_pixel(Display* display, int x, int y);
// How many pixels of the area differ from `rgb`; none when the area cannot be read.
std::optional<std::size_t> pixels_unlike(Display* display, const X11Windows::Box& area, std::uint32_t rgb);

}  // namespace quorvalen::e2e
