#pragma once
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvalen::bench {

using Microseconds = std::chrono::duration<double, std::micro>;

enum class OverlayChange { Shown, Hidden };

// An X connection of its own that moves the focus the way a pager does and times how soon the
// overlay window follows. Each event is timed when it is read, so both ends of a span carry the
// same delay of this connection.
class OverlayLatencyWatcher {
public:
    explicit OverlayLatencyWatcher(const std::string& display_name);
    ~OverlayLatencyWatcher();
    OverlayLatencyWatcher(const OverlayLatencyWatcher&) = delete;
    OverlayLatencyWatcher& operator=(const OverlayLatencyWatcher&) = delete;

    bool connected() const;
    // Selects the root's property changes and the overlay's map and unmap.
    void watch(std::uint32_t overlay);
    // Asks the window manager to make `window` the active window.
    void activate(std::uint32_t window);
    // Asks the window manager to activate `window`, then waits up to `limit` for the overlay to be
    // mapped (Shown) or unmapped (Hidden). Hidden counts from the first _NET_ACTIVE_WINDOW change,
    // Shown from the change that named `window`; nothing when the overlay did not follow in time
    // or followed no change.
    std::optional<Microseconds> switch_to(std::uint32_t window, OverlayChange expected,
                                          std::chrono::milliseconds limit);
    // One GetInputFocus round trip.
    Microseconds round_trip();

private:
    xcb_generic_event_t* next_event(std::chrono::steady_clock::time_point deadline);
    void discard_pending_events();

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t active_window_ = 0;
    xcb_window_t overlay_ = 0;
};

}  // namespace quorvalen::bench
