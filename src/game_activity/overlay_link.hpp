#pragma once
#include <atomic>
#include <cstdint>

namespace quorvalen {
class Shell;
}

namespace quorvalen::game_activity {

// What game activity may touch of the voice overlay: five atomics that any thread uses without a
// lock, a hide that is only posted to the UI thread, and one wake of the overlay's events thread.
// The overlay's record derives from it and registers itself in the shell's managed states under
// this type, so this subsystem never depends on the overlay's.
class OverlayLink {
public:
    virtual ~OverlayLink() = default;

    // The target may be out of date: the events thread is to look again, and nothing shows
    // meanwhile. Set from the start, so nothing shows before the first look.
    std::atomic<bool> target_stale{true};
    // The overlay's X window id; 0 while it has none.
    std::atomic<std::uint64_t> overlay_window{0};
    // The kernel thread id of the overlay's events thread; 0 while that thread does not run.
    std::atomic<std::uint32_t> events_thread_id{0};
    // Set once at exit; no wake is posted afterwards.
    std::atomic<bool> stopped{false};
    // True from a successful wake until the events thread takes it; bounds its queue to one wake.
    std::atomic<bool> wake_pending{false};

    // Hides the overlay window without waiting for the UI thread.
    virtual void hide_overlay() = 0;
    // One wake message to the events thread; false when the post failed.
    virtual bool post_wake() = 0;
};

// Wakes the events thread unless it does not run, the overlay is stopped or a wake is queued
// already; a failed post clears the pending mark so the next caller tries again.
void post_overlay_wake(OverlayLink& overlay);

// The detector's step after the list of running games changed: the target is stale, the overlay
// hidden and the events thread woken, without any of the overlay's locks. Nothing happens before
// the overlay has registered itself.
void notify_overlay_of_running_games(Shell& app);

}  // namespace quorvalen::game_activity
