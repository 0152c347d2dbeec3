#include "game_activity/overlay_link.hpp"

#include "shell/shell.hpp"

namespace quorvalen::game_activity {

void post_overlay_wake(OverlayLink& overlay) {
    if (overlay.events_thread_id.load() == 0 || overlay.stopped.load()) return;
    if (overlay.wake_pending.exchange(true)) return;
    if (!overlay.post_wake()) overlay.wake_pending.store(false);
}

void notify_overlay_of_running_games(Shell& app) {
    const auto overlay = app.state<OverlayLink>();
    if (!overlay) return;
    overlay->target_stale.store(true);
    if (overlay->overlay_window.load() != 0) overlay->hide_overlay();
    post_overlay_wake(*overlay);
}

}  // namespace quorvalen::game_activity
