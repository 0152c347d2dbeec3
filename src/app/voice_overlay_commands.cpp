#include "app/voice_overlay_commands.hpp"

#include "app/command_reply.hpp"
#include "shell/command_task.hpp"
#include "shell/ipc/command_args.hpp"
#include "voice_overlay/overlay_commands.hpp"
#include "voice_overlay/producer_json.hpp"

namespace quorvalen {
namespace {

// Obtains the calling web view and the state, then lets `body` decode its arguments and run; the
// first parameter that cannot be obtained is the answer.
template <class Body>
void run_overlay_command(Shell& app, Invocation& invocation, Body body) {
    const auto caller = app.window(invocation.caller.window_label);
    auto overlay = command_state<VoiceOverlayState>(app, invocation.command);
    if (!overlay) return reject(invocation, overlay.error());
    reply(invocation, body(caller.get(), **overlay, CommandArgs(invocation)));
}

}  // namespace

void run_voice_overlay_capabilities(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation, [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs&) {
        return voice_overlay_capabilities(caller, overlay);
    });
}

void run_voice_overlay_set_enabled(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Result<Json> {
                            auto enabled = args.boolean("enabled");
                            if (!enabled) return fail(enabled.error());
                            return voice_overlay_set_enabled(caller, overlay, *enabled);
                        });
}

void run_voice_overlay_begin(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Result<Json> {
                            auto call_id = args.text("callId");
                            if (!call_id) return fail(call_id.error());
                            return voice_overlay_begin(caller, overlay, *call_id);
                        });
}

void run_voice_overlay_update(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Status {
                            auto member = args.member("snapshot");
                            if (!member) return fail(member.error());
                            auto snapshot = producer_snapshot_from_json(**member);
                            if (!snapshot) return fail(args.invalid("snapshot", snapshot.error()));
                            return voice_overlay_update(caller, overlay, std::move(*snapshot));
                        });
}

void start_voice_overlay_update(Shell& app, Invocation& invocation) {
    // Up to 256 participants with 32 KiB avatars: read, checked, stored and written out for the
    // renderer off the UI thread, which then only places the overlay and hands the page its text.
    spawn_command_in_order(app, invocation, run_voice_overlay_update);
}

void run_voice_overlay_end(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Status {
                            auto lease = args.u64("lease");
                            if (!lease) return fail(lease.error());
                            return voice_overlay_end(caller, overlay, *lease);
                        });
}

void run_voice_overlay_snapshot(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation, [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs&) {
        return voice_overlay_snapshot(caller, overlay);
    });
}

void run_voice_overlay_get_settings(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation, [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs&) {
        return voice_overlay_get_settings(caller, overlay);
    });
}

void run_voice_overlay_save_settings(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Result<Json> {
                            // Null included: the store refuses whatever is not an object.
                            auto patch = args.member("patch");
                            if (!patch) return fail(patch.error());
                            auto expected = args.u64("expectedRevision");
                            if (!expected) return fail(expected.error());
                            return voice_overlay_save_settings(caller, overlay, **patch, *expected);
                        });
}

void run_voice_overlay_reset_settings(Shell& app, Invocation& invocation) {
    run_overlay_command(app, invocation,
                        [](const Window* caller, VoiceOverlayState& overlay, const CommandArgs& args) -> Result<Json> {
                            auto expected = args.u64("expectedRevision");
                            if (!expected) return fail(expected.error());
                            return voice_overlay_reset_settings(caller, overlay, *expected);
                        });
}

}  // namespace quorvalen
