#include "voice_overlay/overlay_commands.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "support/text_checks.hpp"
#include "support/url.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/participant_checks.hpp"
#include "voice_overlay/render_snapshot_json.hpp"
#include "voice_overlay/settings_store.hpp"

namespace quorvalen {
namespace {

Status control_caller(const Window* caller) {
    if (caller == nullptr) return fail(std::string(kControlRestricted));
    return require_overlay_control_caller(*caller);
}

bool is_unavailable(const OverlayNativeState& state) { return state.stopped.load() || state.failed.load(); }

bool is_current_lease(const OverlayNativeState& state, std::uint64_t lease) {
    return state.lease && lease != 0 && lease == *state.lease;
}

Result<Json> settings_reply(Result<SettingsWithRevision> saved) {
    if (!saved) return std::unexpected(std::move(saved.error()));
    return settings_with_revision_to_json(*saved);
}

}  // namespace

Result<Json> voice_overlay_capabilities(const Window* caller, VoiceOverlayState& overlay) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    auto& state = *overlay.native;
    const bool available = !is_unavailable(state);
    bool enabled = false;
    {
        std::lock_guard lock(state.producer_lock);
        enabled = state.settings.enabled;
    }
    // Read after producer_lock is released: the two locks are never held together.
    const auto error = last_overlay_error(state);
    Json reply = Json::object();
    reply["available"] = available;
    reply["enabled"] = enabled;
    reply["error"] = error ? Json(*error) : Json(nullptr);
    reply["supportsCustomization"] = true;
    return reply;
}

Result<Json> voice_overlay_set_enabled(const Window* caller, VoiceOverlayState& overlay, bool enabled) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    const Json patch = {{"enabled", enabled}};
    auto saved = save_overlay_settings(*overlay.native, &patch, std::nullopt);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Json{{"enabled", saved->settings.enabled}};
}

Result<Json> voice_overlay_begin(const Window* caller, VoiceOverlayState& overlay, std::string_view call_id) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    auto& state = *overlay.native;
    if (is_unavailable(state)) return fail(std::string(kOverlayUnavailable));
    if (call_id.size() > kMaxCallIdBytes || !is_safe_display_text(call_id, kMaxCallIdBytes)) {
        return fail(std::string(kInvalidCallIdentity));
    }
    std::uint64_t lease = 0;
    {
        std::lock_guard lock(state.producer_lock);
        // The producer that holds the last lease keeps it.
        if (state.lease_counter >= kMaxPageCounter) return fail(std::string(kLeaseLimit));
        retire_producer(state);
        lease = ++state.lease_counter;
        state.lease = lease;
    }
    hide_overlay_window(state);
    schedule_overlay_update(state);
    // The events thread reads the foreground window again for the new call.
    wake_overlay_events(state);
    return Json{{"lease", lease}};
}

Status voice_overlay_update(const Window* caller, VoiceOverlayState& overlay, ProducerSnapshot snapshot) {
    if (auto allowed = control_caller(caller); !allowed) return allowed;
    auto& state = *overlay.native;
    if (is_unavailable(state)) return fail(std::string(kOverlayUnavailable));
    // The list the renderer is sent, written here, outside the lock and off the UI thread when the
    // page's call runs there, so the placement only copies it; dropped when the update is refused
    // or changes nothing.
    auto participants_json = std::make_shared<const std::string>(
        json_write_participants(snapshot.connected ? snapshot.participants : std::vector<Participant>()));
    {
        std::lock_guard lock(state.producer_lock);
        if (!is_current_lease(state, snapshot.lease)) return fail(std::string(kProducerRetired));
        if (snapshot.revision == 0 || snapshot.revision > kMaxPageCounter ||
            snapshot.revision <= state.producer_revision) {
            return fail(std::string(kSnapshotSuperseded));
        }
        // Checked whether or not the call is connected; a refusal records no revision, so the
        // producer may send a corrected list under the same one.
        if (auto valid = validate_participants(snapshot.participants); !valid) return valid;
        state.producer_revision = snapshot.revision;
        if (!snapshot.connected) snapshot.participants.clear();
        if (snapshot.connected != state.connected ||
            !participant_lists_equal(snapshot.participants, state.participants)) {
            state.connected = snapshot.connected;
            state.participants = std::move(snapshot.participants);
            state.participants_json = std::move(participants_json);
            raise_render_revision(state);
        }
    }
    // Also when nothing changed: the placement may still have to follow the game window.
    schedule_overlay_update(state);
    return {};
}

Status voice_overlay_end(const Window* caller, VoiceOverlayState& overlay, std::uint64_t lease) {
    if (auto allowed = control_caller(caller); !allowed) return allowed;
    auto& state = *overlay.native;
    {
        std::lock_guard lock(state.producer_lock);
        if (!is_current_lease(state, lease)) return fail(std::string(kProducerRetired));
        retire_producer(state);
    }
    hide_overlay_window(state);
    schedule_overlay_update(state);
    return {};
}

Result<Json> voice_overlay_snapshot(const Window* caller, VoiceOverlayState& overlay) {
    const auto url = caller == nullptr ? std::nullopt : parse_url(caller->current_url());
    if (!url || !is_overlay_renderer(caller->label(), *url)) return fail(std::string(kSnapshotsRestricted));
    auto& state = *overlay.native;
    std::lock_guard lock(state.producer_lock);
    // Serialised under the lock: the snapshot borrows the stored settings and participants.
    return render_snapshot_to_json_value(RenderSnapshot{state.render_revision, state.settings.enabled, state.visible,
                                                        state.settings, state.participants});
}

Result<Json> voice_overlay_get_settings(const Window* caller, VoiceOverlayState& overlay) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    auto& state = *overlay.native;
    SettingsWithRevision current;
    {
        std::lock_guard lock(state.producer_lock);
        current = SettingsWithRevision{state.settings, state.settings_revision};
    }
    return settings_with_revision_to_json(current);
}

Result<Json> voice_overlay_save_settings(const Window* caller, VoiceOverlayState& overlay, const Json& patch,
                                         std::uint64_t expected_revision) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    return settings_reply(save_overlay_settings(*overlay.native, &patch, expected_revision));
}

Result<Json> voice_overlay_reset_settings(const Window* caller, VoiceOverlayState& overlay,
                                          std::uint64_t expected_revision) {
    if (auto allowed = control_caller(caller); !allowed) return std::unexpected(std::move(allowed.error()));
    // No patch stands for the defaults.
    return settings_reply(save_overlay_settings(*overlay.native, nullptr, expected_revision));
}

}  // namespace quorvalen
