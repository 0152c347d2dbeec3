#include "app/own_commands.hpp"

#include "app/desktop_commands.hpp"
#include "app/media_cache_commands.hpp"
#include "app/route_probe.hpp"
#include "app/voice_overlay_commands.hpp"
#include "game_activity/game_activity_commands.hpp"
#include "native_media_cache/media_cache_commands.hpp"

namespace quorvalen {
namespace {

using enum CommandMode;

// The one place a command body is wired to its name: replace `nullptr` with the command's
// runner when its body is built. Until then the shell answers "Command <name> not found".
constexpr OwnCommand kOwnCommands[] = {
    // Voice overlay: decoded here, bodies in the overlay subsystem.
    {"voice_overlay_capabilities", Inline, run_voice_overlay_capabilities},
    {"voice_overlay_set_enabled", Inline, run_voice_overlay_set_enabled},
    {"voice_overlay_begin", Inline, run_voice_overlay_begin},
    {"voice_overlay_update", StartsOwnTask, start_voice_overlay_update},
    {"voice_overlay_end", Inline, run_voice_overlay_end},
    {"voice_overlay_snapshot", Inline, run_voice_overlay_snapshot},
    {"voice_overlay_get_settings", Inline, run_voice_overlay_get_settings},
    {"voice_overlay_save_settings", Inline, run_voice_overlay_save_settings},
    {"voice_overlay_reset_settings", Inline, run_voice_overlay_reset_settings},
    // Game activity: each call becomes a task that waits for the workers off the UI thread.
    {"game_activity_snapshot", Async, game_activity::run_game_activity_snapshot},
    {"game_activity_sync_catalog", Async, game_activity::run_game_activity_sync_catalog},
    {"game_activity_set_catalog_sharing", Async, game_activity::run_game_activity_set_catalog_sharing},
    {"game_activity_running", Async, game_activity::run_game_activity_running},
    {"game_activity_set_detection", Async, game_activity::run_game_activity_set_detection},
    {"game_activity_register", Async, game_activity::run_game_activity_register},
    {"game_activity_update", Async, game_activity::run_game_activity_update},
    {"game_activity_remove", Async, game_activity::run_game_activity_remove},
    {"game_activity_set_session", StartsOwnTask, game_activity::start_game_activity_set_session},
    {"game_activity_publish_current", Async, game_activity::run_game_activity_publish_current},
    {"game_activity_apply_catalog", Async, game_activity::run_game_activity_apply_catalog},
    {"game_activity_set_running_watch", StartsOwnTask, game_activity::start_game_activity_set_running_watch},
    // Desktop shell core.
    {"get_close_to_tray_enabled", Inline, run_get_close_to_tray_enabled},
    {"set_close_to_tray_enabled", Inline, run_set_close_to_tray_enabled},
    {"get_pause_animations_on_focus_loss_enabled", Inline, run_get_pause_animations_on_focus_loss_enabled},
    {"set_pause_animations_on_focus_loss_enabled", Inline, run_set_pause_animations_on_focus_loss_enabled},
    {"get_start_on_windows_enabled", Inline, run_get_start_on_windows_enabled},
    {"set_start_on_windows_enabled", Inline, run_set_start_on_windows_enabled},
    {"arm_post_update_foreground", Inline, run_arm_post_update_foreground},
    {"clear_post_update_foreground", Inline, run_clear_post_update_foreground},
    {"reset_webview_media_permissions", Inline, run_reset_webview_media_permissions},
    {"get_windows_idle_state", Inline, run_get_windows_idle_state},
    {"probe_startup_routes", Async, probe_startup_routes},
    // Native media cache: moved to the cache's own worker, where no two cache commands ever run at once.
    {"native_media_cache_store", StartsOwnTask, run_native_media_cache_store},
    {"native_media_cache_lookup", StartsOwnTask, run_native_media_cache_lookup},
    {"native_media_cache_read", StartsOwnTask, run_native_media_cache_read},
    {"native_media_cache_remove", StartsOwnTask, run_native_media_cache_remove},
    {"native_media_cache_info", StartsOwnTask, run_native_media_cache_info},
};

}  // namespace

std::span<const OwnCommand> own_commands() { return kOwnCommands; }

const OwnCommand* find_own_command(std::string_view name) {
    // The length check first: at most six names share a length, and nothing is allocated.
    for (const auto& command : kOwnCommands) {
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

IpcBodyRule own_command_body_rule(Shell& app, std::string_view command) {
    if (command == "native_media_cache_store") return media_store_body_rule(app.paths());
    return {};
}

}  // namespace quorvalen
