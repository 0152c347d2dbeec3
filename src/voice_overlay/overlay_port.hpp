#pragma once
#include <functional>

namespace quorvalen {

struct OverlayNativeState;
class EventsQueue;

enum class EventsMessage { Wake, Quit };

// What the overlay's record needs of the desktop: the UI thread, the overlay window, the events
// thread's queue and the placement. Tests put a fake UI queue behind it.
class OverlayPort {
public:
    virtual ~OverlayPort() = default;

    // Called on the UI thread, runs the closure before it returns; elsewhere queues it. False once
    // the event loop is stopping or gone: the closure is then destroyed unrun.
    virtual bool run_on_ui_thread(std::function<void()> work) = 0;
    // Queues the closure behind everything handed to the UI thread so far, on the UI thread too.
    // False as run_on_ui_thread.
    virtual bool queue_on_ui_thread(std::function<void()> work) = 0;
    // Hides window voice-overlay without waiting (at once on the UI thread). Takes no overlay lock.
    virtual void hide_window() = 0;
    // One write to the events thread's queue; false when the write failed.
    virtual bool post_to_events_thread(EventsQueue& queue, EventsMessage message) = 0;
    // Places, shows or hides the overlay over the game window; UI thread only.
    virtual void show_overlay(OverlayNativeState& state) = 0;
};

}  // namespace quorvalen
