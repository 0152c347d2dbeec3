#pragma once
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>

#include "voice_overlay/foreground_tracker.hpp"
#include "voice_overlay/overlay_desktop.hpp"

namespace quorvalen {

struct OverlayNativeState;

// The thread's name in code and logs, and the shorter one the system keeps (15 bytes at most).
inline constexpr std::string_view kOverlayEventsThreadName = "voice-overlay-events";
inline constexpr const char* kOverlayEventsSystemThreadName = "overlay-events";

// What the events thread is started with.
struct OverlayEventsStart {
    std::shared_ptr<OverlayNativeState> state;
    OverlayDesktopConnector connect;
    RunningGameFinder find_game;
    // Told once whether the thread connected and subscribed.
    std::promise<bool> started;
};

// The body of the overlay's events thread: connects, reports its start, looks at the foreground
// once, then hides the overlay on every desktop change that can move or cover the game and looks
// again on every wake, until the overlay is stopped. An end without the stop is the overlay's
// failure.
void run_overlay_window_events(OverlayEventsStart start);

// Points the calling thread's event handling at the record; null empties it.
void install_overlay_event_tracker(const std::shared_ptr<OverlayNativeState>& state);

enum class SwitchingChange : std::uint8_t { Keep, Set, Clear };

struct OverlayEventAction {
    SwitchingChange switching = SwitchingChange::Keep;
    bool take = false;  // mark the target stale, hide, wake the thread

    bool operator==(const OverlayEventAction&) const = default;
};

// What one event means: root changes are always taken, window events only for the tracked window
// or the active window the thread last saw.
OverlayEventAction overlay_event_action(DesktopEvent event, std::uint64_t tracked_window,
                                        std::uint64_t last_active_window);

// Handles one event for the record installed on the calling thread; nothing once it is stopped.
// Takes no lock.
void on_overlay_window_event(DesktopEvent event, std::uint64_t last_active_window);

}  // namespace quorvalen
