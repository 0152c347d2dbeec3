#include "voice_overlay/overlay_placement.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "support/url.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/render_snapshot_json.hpp"

namespace quorvalen {
namespace {

// Both web views (main's failure reports and the overlay's own lock-down) are ready.
constexpr std::uint8_t kBothWebViewsReady = 3;

bool has_call(const OverlayNativeState& state) {
    return state.lease.has_value() && state.connected && !state.participants.empty();
}

bool shows_uncloaked(OverlayWindowOps& ops, std::uint64_t window) {
    return ops.is_window_visible(window) && !ops.is_window_iconic(window) && ops.is_window_cloaked(window) == false;
}

// The tests in their order, with producer_lock held; the move happens in the twelfth, so the
// foreground is read again after it.
bool overlay_should_show(OverlayNativeState& state, OverlayWindowOps& ops, std::uint64_t overlay) {
    if (state.stopped.load() || state.failed.load()) return false;
    if (state.webview_ready.load() != kBothWebViewsReady) return false;
    if (!state.page_loaded) return false;
    if (!state.settings.enabled) return false;
    if (!has_call(state)) return false;
    if (state.target_stale.load() || state.switching.load()) return false;
    if (!state.target || overlay == 0) return false;
    const auto& target = *state.target;
    if (!target.game_id || !overlay_allowed_for_game(state.settings, *target.game_id)) return false;
    if (ops.foreground_window() != target.window) return false;
    if (!shows_uncloaked(ops, target.window)) return false;
    if (!ops.is_screen_composited()) return false;
    const ScreenRect area{target.x, target.y, target.width, target.height};
    if (!ops.place_above(overlay, area)) return false;
    return ops.foreground_window() == target.window;
}

// Sent only to the renderer page in the overlay's own web view, one state at a time: the text is
// written off the UI thread, which hands it to the page once it is ready. A state that was dropped
// unhanded, or whose completion reports a failure later, makes the next run send again, without
// scheduling one, so a page that keeps failing cannot drive a loop; a newer state held back while
// one was under way is sent once that one was handed over.
void send_render_state(OverlayNativeState& state, OverlayWindowOps& ops) {
    if (state.state_under_way) return;
    const auto address = ops.overlay_view_address();
    if (!address) return;
    const auto url = parse_url(*address);
    if (!url || !is_overlay_renderer(kOverlayWindowLabel, *url)) return;
    const auto revision = state.render_revision;
    // What the text needs, taken by value: the participants' JSON is shared, not copied; a list
    // kept without it (none in the program but the empty one) is copied and written out there.
    auto write = [revision, enabled = state.settings.enabled, visible = state.visible, settings = state.settings,
                  participants_json = state.participants_json,
                  participants = state.participants_json ? std::vector<Participant>() : state.participants] {
        return json_write_render_snapshot(RenderSnapshot{
            revision, enabled, visible, settings, participants,
            participants_json ? std::string_view(*participants_json) : std::string_view()});
    };
    auto settled = [record = state.weak_from_this(), revision](bool handed) {
        const auto strong = record.lock();
        if (!strong) return;
        bool newer = false;
        {
            std::lock_guard lock(strong->producer_lock);
            strong->state_under_way = false;
            if (!handed && strong->emitted_revision == revision) strong->emitted_revision = 0;
            newer = handed && strong->emitted_revision != strong->render_revision;
        }
        if (newer) schedule_overlay_update(*strong);
    };
    auto on_failure = [record = state.weak_from_this(), revision] {
        const auto strong = record.lock();
        if (!strong) return;
        std::lock_guard lock(strong->producer_lock);
        if (strong->emitted_revision == revision) strong->emitted_revision = 0;
    };
    state.state_under_way = ops.emit_to_overlay(
        kOverlayStateEvent, OverlayEmission{std::move(write), std::move(settled), std::move(on_failure)});
    if (state.state_under_way) state.emitted_revision = revision;
}

}  // namespace

void on_overlay_page_load(const std::weak_ptr<OverlayNativeState>& record, OverlayWindowOps& ops,
                          PageLoadEvent event) {
    const auto state = record.lock();
    if (!state) return;
    const bool finished = event == PageLoadEvent::Finished;
    if (finished && state->overlay_window.load() == 0) {
        if (const auto applied = apply_overlay_window_styles(ops, *state); !applied) {
            record_overlay_error(*state, applied.error());
            request_overlay_update(*state);
            return;
        }
    }
    {
        std::lock_guard lock(state->producer_lock);
        state->page_loaded = finished;
        state->emitted_revision = 0;
    }
    hide_overlay_window(*state);
    schedule_overlay_update(*state);
}

Status apply_overlay_window_styles(OverlayWindowOps& ops, OverlayNativeState& state) {
    auto answer = ops.native_handle();
    if (!answer) return fail(std::move(answer.error()));
    if (!*answer) return fail(std::string(kOverlayWindowNotReadyPrefix) + answer->error());
    const std::uint64_t window = **answer;
    if (!ops.write_styles(window, overlay_window_styles(ops.read_styles(window)))) {
        return fail(std::string(kCouldNotSecureOverlayStyles));
    }
    if ((ops.read_styles(window) & overlay_style::kRequired) != overlay_style::kRequired) {
        return fail(std::string(kOverlayStylesNotApplied));
    }
    state.overlay_window.store(window);
    return harden_overlay_webview(ops, kOverlayWindowLabel, state, true);
}

Status harden_overlay_webview(OverlayWindowOps& ops, std::string_view window_label, OverlayNativeState& state,
                              bool is_overlay) {
    return ops.secure_webview(window_label, state.weak_from_this(), is_overlay);
}

bool overlay_allowed_for_game(const Settings& settings, std::string_view game_id) {
    return settings.enabled && std::ranges::find(settings.disabledGameIds, game_id) == settings.disabledGameIds.end();
}

void show_voice_overlay(OverlayNativeState& state, OverlayWindowOps& ops) {
    const auto overlay = state.overlay_window.load();
    std::lock_guard lock(state.producer_lock);
    if (overlay_should_show(state, ops, overlay)) {
        if (!state.visible) {
            state.visible = true;
            raise_render_revision(state);
        }
    } else {
        if (overlay != 0) ops.hide(overlay);
        if (state.visible) {
            state.visible = false;
            raise_render_revision(state);
        }
    }
    if (state.emitted_revision != state.render_revision) send_render_state(state, ops);
}

}  // namespace quorvalen
