#pragma once
#include <thread>

#include "voice_overlay/overlay_port.hpp"
#include "voice_overlay/shell_overlay_window_ops.hpp"

namespace quorvalen {

class Shell;

// The overlay's port over the application shell. Made on the UI thread (during setup), which it
// remembers: the shell queues every closure, while the overlay's hand-overs made on the UI thread
// must run at once.
class ShellOverlayPort final : public OverlayPort {
public:
    explicit ShellOverlayPort(Shell& app);

    bool run_on_ui_thread(std::function<void()> work) override;
    bool queue_on_ui_thread(std::function<void()> work) override;
    void hide_window() override;
    bool post_to_events_thread(EventsQueue& queue, EventsMessage message) override;
    void show_overlay(OverlayNativeState& state) override;

    // The overlay window's operations over the shell backend's window.
    ShellOverlayWindowOps& window_ops() { return window_ops_; }

private:
    Shell& app_;
    const std::thread::id ui_thread_;
    ShellOverlayWindowOps window_ops_{app_, *this};
};

}  // namespace quorvalen
