#include "voice_overlay/overlay_native_state.hpp"

#include <utility>

#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {

OverlayNativeState::OverlayNativeState(Shell& app_handle, std::optional<std::filesystem::path> path,
                                       Settings loaded, std::shared_ptr<OverlayPort> platform)
    : app(app_handle), settings_path(std::move(path)), port(std::move(platform)), settings(std::move(loaded)) {}

void OverlayNativeState::hide_overlay() { hide_overlay_window(*this); }

bool OverlayNativeState::post_wake() { return port->post_to_events_thread(events_queue, EventsMessage::Wake); }

VoiceOverlayState::VoiceOverlayState(std::shared_ptr<OverlayNativeState> record) : native(std::move(record)) {}

VoiceOverlayState::~VoiceOverlayState() {
    stop_overlay_window_thread(*this);
    std::lock_guard lock(events_thread_lock);
    if (events_thread && events_thread->joinable()) events_thread->detach();
}

void raise_render_revision(OverlayNativeState& state) {
    if (state.render_revision < kMaxPageCounter) ++state.render_revision;
}

void retire_producer(OverlayNativeState& state) {
    const bool had_something = state.connected || state.visible || !state.participants.empty();
    state.lease.reset();
    state.producer_revision = 0;
    state.connected = false;
    state.visible = false;
    state.participants.clear();
    state.participants_json.reset();
    if (had_something) raise_render_revision(state);
}

void hide_overlay_window(OverlayNativeState& state) {
    if (state.overlay_window.load() == 0) return;
    state.port->hide_window();
    // Counted after the hand-over, so that an update that reads the count is queued behind it.
    state.hides_posted.fetch_add(1);
}

void record_overlay_error(OverlayNativeState& state, std::string_view text) {
    std::lock_guard lock(state.error_lock);
    if (!state.last_error) state.last_error.emplace(text);
    state.failed.store(true);
}

std::optional<std::string> last_overlay_error(OverlayNativeState& state) {
    std::lock_guard lock(state.error_lock);
    return state.last_error;
}

void request_overlay_update(OverlayNativeState& state) {
    {
        std::lock_guard lock(state.producer_lock);
        retire_producer(state);
    }
    hide_overlay_window(state);
    schedule_overlay_update(state);
}

namespace {

// Hands one update to the UI thread, at once when called there unless `behind` asks for the end
// of its queue.
void hand_over_update(OverlayNativeState& state, bool behind) {
    if (state.stopped.load()) return;
    if (state.update_pending.exchange(true)) return;
    state.hides_before_update.store(state.hides_posted.load());
    auto run = [record = state.shared_from_this()] { run_overlay_update(*record); };
    if (behind ? state.port->queue_on_ui_thread(std::move(run)) : state.port->run_on_ui_thread(std::move(run))) return;
    state.update_pending.store(false);
    record_overlay_error(state, kUiThreadUnreachable);
    hide_overlay_window(state);
}

}  // namespace

void schedule_overlay_update(OverlayNativeState& state) { hand_over_update(state, false); }

void run_overlay_update(OverlayNativeState& state) {
    const auto hides_before = state.hides_before_update.load();
    // Cleared first, so a change made while the placement runs queues a further one.
    state.update_pending.store(false);
    if (state.stopped.load()) return;
    // A hide handed over from another thread after this update was queued reaches the UI thread
    // after it; one more update goes behind it, rather than one per hide and request.
    if (state.hides_posted.load() != hides_before) hand_over_update(state, true);
    state.port->show_overlay(state);
}

void wake_overlay_events(OverlayNativeState& state) { game_activity::post_overlay_wake(state); }

void stop_overlay_window_thread(VoiceOverlayState& overlay) {
    auto& state = *overlay.native;
    if (state.stopped.exchange(true)) return;
    {
        std::lock_guard lock(state.producer_lock);
        retire_producer(state);
    }
    state.target_stale.store(true);
    hide_overlay_window(state);
    if (state.events_thread_id.load() != 0) {
        (void)state.port->post_to_events_thread(state.events_queue, EventsMessage::Quit);
    }
    std::lock_guard lock(overlay.events_thread_lock);
    auto thread = std::exchange(overlay.events_thread, std::nullopt);
    if (!thread || !thread->joinable()) return;
    // Were the stop ever to run on the events thread itself, joining would throw and end the program.
    if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
    } else {
        thread->join();
    }
}

}  // namespace quorvalen
