#include "app/desktop_commands.hpp"

#include "app/command_reply.hpp"
#include "app/desktop_preferences.hpp"
#include "app/idle_state.hpp"
#include "app/media_permission_reset.hpp"
#include "app/post_update.hpp"
#include "shell/ipc/command_args.hpp"

namespace quorvalen {

void run_get_close_to_tray_enabled(Shell& app, Invocation& invocation) {
    auto state = command_state<DesktopWindowState>(app, invocation.command);
    if (!state) return reject(invocation, state.error());
    reply(invocation, Result<bool>(get_close_to_tray_enabled(**state)));
}

void run_set_close_to_tray_enabled(Shell& app, Invocation& invocation) {
    auto state = command_state<DesktopWindowState>(app, invocation.command);
    if (!state) return reject(invocation, state.error());
    auto enabled = CommandArgs(invocation).boolean("enabled");
    if (!enabled) return reject(invocation, enabled.error());
    reply(invocation, set_close_to_tray_enabled(app, **state, *enabled));
}

// The flag is read as kept in memory; nothing is loaded from disk.
void run_get_pause_animations_on_focus_loss_enabled(Shell& app, Invocation& invocation) {
    auto state = command_state<DesktopWindowState>(app, invocation.command);
    if (!state) return reject(invocation, state.error());
    reply(invocation, Result<bool>(get_pause_animations_on_focus_loss_enabled(**state)));
}

void run_set_pause_animations_on_focus_loss_enabled(Shell& app, Invocation& invocation) {
    auto state = command_state<DesktopWindowState>(app, invocation.command);
    if (!state) return reject(invocation, state.error());
    auto enabled = CommandArgs(invocation).boolean("enabled");
    if (!enabled) return reject(invocation, enabled.error());
    reply(invocation, set_pause_animations_on_focus_loss_enabled(app, **state, *enabled));
}

void run_get_start_on_windows_enabled(Shell& app, Invocation& invocation) {
    reply(invocation, get_start_on_windows_enabled(app));
}

void run_set_start_on_windows_enabled(Shell& app, Invocation& invocation) {
    auto enabled = CommandArgs(invocation).boolean("enabled");
    if (!enabled) return reject(invocation, enabled.error());
    reply(invocation, set_start_on_windows_enabled(app, *enabled));
}

void run_arm_post_update_foreground(Shell& app, Invocation& invocation) {
    auto target = CommandArgs(invocation).text("targetVersion");
    if (!target) return reject(invocation, target.error());
    reply(invocation, arm_post_update_foreground(app, *target));
}

void run_clear_post_update_foreground(Shell& app, Invocation& invocation) {
    reply(invocation, clear_post_update_foreground(app));
}

void run_get_windows_idle_state(Shell& app, Invocation& invocation) {
    const auto state = get_windows_idle_state(app);
    if (!state) return reject(invocation, state.error());
    reply(invocation, Result<Json>(windows_idle_state_json(*state)));
}

void run_reset_webview_media_permissions(Shell& app, Invocation& invocation) {
    reply(invocation, reset_webview_media_permissions(app));
}

}  // namespace quorvalen
