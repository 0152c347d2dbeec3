#pragma once
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// The nine voice overlay commands, inline: the calling web view, VoiceOverlayState and the
// arguments decoded here, in that order; bodies in voice_overlay.
void run_voice_overlay_capabilities(Shell& app, Invocation& invocation);
void run_voice_overlay_set_enabled(Shell& app, Invocation& invocation);
void run_voice_overlay_begin(Shell& app, Invocation& invocation);
void run_voice_overlay_update(Shell& app, Invocation& invocation);
// Moves the call to the runtime's in-order thread, where run_voice_overlay_update runs.
void start_voice_overlay_update(Shell& app, Invocation& invocation);
void run_voice_overlay_end(Shell& app, Invocation& invocation);
void run_voice_overlay_snapshot(Shell& app, Invocation& invocation);
void run_voice_overlay_get_settings(Shell& app, Invocation& invocation);
void run_voice_overlay_save_settings(Shell& app, Invocation& invocation);
void run_voice_overlay_reset_settings(Shell& app, Invocation& invocation);

}  // namespace quorvalen
