#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/window.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/producer_records.hpp"

namespace quorvalen {

inline constexpr std::size_t kMaxCallIdBytes = 256;

// The bodies of the overlay's nine commands. Each is given the web view that called (null when it
// is gone, which every caller rule refuses) and checks that caller itself, whatever the grants
// said. Every refusal leaves the record as it was. producer_lock is released before anything is
// hidden, scheduled or woken: on the UI thread the placement runs inside the command and takes
// the lock itself.

// {"available", "enabled", "error", "supportsCustomization"}
Result<Json> voice_overlay_capabilities(const Window* caller, VoiceOverlayState& overlay);
// {"enabled"}: the saved value; the latest call wins whatever the settings revision.
Result<Json> voice_overlay_set_enabled(const Window* caller, VoiceOverlayState& overlay, bool enabled);
// {"lease"}: a new lease; the previous producer retires. The call identity is checked, then dropped.
Result<Json> voice_overlay_begin(const Window* caller, VoiceOverlayState& overlay, std::string_view call_id);
// Stores the participants of the current lease's newer snapshot and schedules a placement.
Status voice_overlay_update(const Window* caller, VoiceOverlayState& overlay, ProducerSnapshot snapshot);
// Retires the producer of the current lease; works also on a stopped or failed overlay.
Status voice_overlay_end(const Window* caller, VoiceOverlayState& overlay, std::uint64_t lease);
// The render state, for the overlay's own page only; also while stopped or failed.
Result<Json> voice_overlay_snapshot(const Window* caller, VoiceOverlayState& overlay);
// The settings replies: {"settings", "revision"} as the settings writer lays them out.
Result<Json> voice_overlay_get_settings(const Window* caller, VoiceOverlayState& overlay);
Result<Json> voice_overlay_save_settings(const Window* caller, VoiceOverlayState& overlay, const Json& patch,
                                         std::uint64_t expected_revision);
Result<Json> voice_overlay_reset_settings(const Window* caller, VoiceOverlayState& overlay,
                                          std::uint64_t expected_revision);

}  // namespace quorvalen
