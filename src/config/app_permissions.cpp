#include "config/app_permissions.hpp"

#include <initializer_list>

namespace quorvalen {
namespace {

struct OwnPermission {
    std::string_view identifier;
    std::initializer_list<std::string_view> commands;
};

// Commands in their stored order; the split of the overlay commands lets the overlay page have
// its one read command without the controls.
const OwnPermission kOwnPermissions[] = {
    {"desktop-focus-performance",
     {"get_pause_animations_on_focus_loss_enabled", "set_pause_animations_on_focus_loss_enabled"}},
    {"desktop-startup-preference", {"get_start_on_windows_enabled", "set_start_on_windows_enabled"}},
    {"desktop-tray-preference", {"get_close_to_tray_enabled", "set_close_to_tray_enabled"}},
    {"game-activity",
     {"game_activity_snapshot", "game_activity_sync_catalog", "game_activity_apply_catalog",
      "game_activity_set_running_watch", "game_activity_publish_current", "game_activity_set_catalog_sharing",
      "game_activity_running", "game_activity_set_detection", "game_activity_register", "game_activity_update",
      "game_activity_remove", "game_activity_set_session"}},
    {"native-media-cache",
     {"native_media_cache_store", "native_media_cache_lookup", "native_media_cache_read", "native_media_cache_remove",
      "native_media_cache_info"}},
    {"post-update-foreground", {"arm_post_update_foreground", "clear_post_update_foreground"}},
    {"reset-webview-media-permissions", {"reset_webview_media_permissions"}},
    {"startup-route-probe", {"probe_startup_routes"}},
    {"voice-overlay-control",
     {"voice_overlay_capabilities", "voice_overlay_set_enabled", "voice_overlay_begin", "voice_overlay_update",
      "voice_overlay_end", "voice_overlay_get_settings", "voice_overlay_save_settings",
      "voice_overlay_reset_settings"}},
    {"voice-overlay-view", {"voice_overlay_snapshot"}},
    {"windows-idle-state", {"get_windows_idle_state"}},
};

}  // namespace

PermissionManifest build_app_acl_manifest() {
    PermissionManifest manifest;
    for (const auto& own : kOwnPermissions) {
        Permission permission{.identifier = std::string(own.identifier)};
        for (const auto command : own.commands) permission.commands_allowed.emplace_back(command);
        manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
    return manifest;
}

}  // namespace quorvalen
