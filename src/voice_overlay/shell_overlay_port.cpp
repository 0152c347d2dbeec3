#include "voice_overlay/shell_overlay_port.hpp"

#include "shell/shell.hpp"
#include "voice_overlay/events_queue.hpp"
#include "voice_overlay/overlay_placement.hpp"
#include "voice_overlay/overlay_trust.hpp"

namespace quorvalen {

ShellOverlayPort::ShellOverlayPort(Shell& app) : app_(app), ui_thread_(std::this_thread::get_id()) {}

bool ShellOverlayPort::run_on_ui_thread(std::function<void()> work) {
    if (std::this_thread::get_id() != ui_thread_) return app_.run_on_main_thread(std::move(work));
    work();
    return true;
}

bool ShellOverlayPort::queue_on_ui_thread(std::function<void()> work) { return app_.run_on_main_thread(std::move(work)); }

// The window's own hide hands itself to the UI thread without waiting, and runs at once there.
void ShellOverlayPort::hide_window() {
    if (const auto window = app_.window(kOverlayWindowLabel)) (void)window->hide();
}

// Both messages are one write: the events thread tells the quit by the stopped flag.
bool ShellOverlayPort::post_to_events_thread(EventsQueue& queue, EventsMessage message) {
    (void)message;
    return queue.post();
}

void ShellOverlayPort::show_overlay(OverlayNativeState& state) { show_voice_overlay(state, window_ops_); }

}  // namespace quorvalen
