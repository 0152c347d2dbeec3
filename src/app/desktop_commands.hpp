#pragma once
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// Runners of the desktop-preference, post-update, idle and media-permission commands.
void run_get_close_to_tray_enabled(Shell& app, Invocation& invocation);
void run_set_close_to_tray_enabled(Shell& app, Invocation& invocation);
void run_get_pause_animations_on_focus_loss_enabled(Shell& app, Invocation& invocation);
void run_set_pause_animations_on_focus_loss_enabled(Shell& app, Invocation& invocation);
void run_get_start_on_windows_enabled(Shell& app, Invocation& invocation);
void run_set_start_on_windows_enabled(Shell& app, Invocation& invocation);
void run_arm_post_update_foreground(Shell& app, Invocation& invocation);
void run_clear_post_update_foreground(Shell& app, Invocation& invocation);
void run_get_windows_idle_state(Shell& app, Invocation& invocation);
void run_reset_webview_media_permissions(Shell& app, Invocation& invocation);

}  // namespace quorvalen
