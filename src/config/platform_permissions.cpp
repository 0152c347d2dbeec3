#include "config/platform_permissions.hpp"

#include <initializer_list>

namespace quorvalen {
namespace {

struct PlatformManifest {
    std::string_view key;
    std::initializer_list<std::string_view> commands;
    // When set, the default set holds every allow permission, in command order.
    bool default_allows_all;
    std::initializer_list<std::string_view> default_members;
};

constexpr bool kEveryAllow = true;
constexpr bool kListed = false;

const PlatformManifest kPlatformManifests[] = {
    {"autostart", {"enable", "disable", "is_enabled"}, kEveryAllow, {}},
    {"core",
     {},
     kListed,
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
             "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
             "core:tray:default"}},
    {"core:app",
     {"version", "name", "shell_version", "identifier", "app_show", "app_hide", "fetch_data_store_identifiers",
      "remove_data_store", "default_window_icon", "set_app_theme", "set_dock_visibility", "bundle_type",
      "register_listener", "remove_listener", "supports_multiple_windows"},
     kListed,
     {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
    {"core:event", {"listen", "unlisten", "emit", "emit_to"}, kEveryAllow, {}},
    {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, kEveryAllow, {}},
    {"core:menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     kEveryAllow, {}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
     kEveryAllow, {}},
    {"core:resources", {"close"}, kEveryAllow, {}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
     kEveryAllow, {}},
    {"core:webview",
     {"create_webview", "create_webview_window", "get_all_webviews", "webview_position", "webview_size", "print",
      "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_auto_resize", "set_webview_zoom",
      "set_webview_background_color", "clear_all_browsing_data", "reparent", "internal_toggle_devtools",
      "webview_close", "webview_hide", "webview_show"},
     kListed,
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "create", "center", "request_user_attention",
      "set_enabled", "set_resizable", "set_maximizable", "set_minimizable", "set_closable", "set_title", "maximize",
      "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy", "set_decorations", "set_shadow",
      "set_effects", "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
      "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position",
      "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab",
      "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "start_dragging",
      "start_resize_dragging", "set_badge_count", "set_badge_label", "set_overlay_icon", "set_progress_bar",
      "set_icon", "set_title_bar_style", "set_theme", "set_background_color", "toggle_maximize",
      "internal_toggle_maximize"},
     kListed,
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
             "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
             "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
             "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
             "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
             "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
             "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
             "allow-internal-toggle-maximize"}},
    {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}, kListed, {}},
    {"notification",
     {"notify", "request_permission", "is_permission_granted", "register_action_types", "register_listener",
      "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show", "batch",
      "list_channels", "delete_channel", "create_channel", "permission_state"},
     kEveryAllow, {}},
    {"opener",
     {"open_url", "reveal_item_in_dir", "open_path"},
     kListed,
     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    {"process", {"exit", "restart"}, kEveryAllow, {}},
    {"updater", {"check", "download", "install", "download_and_install"}, kEveryAllow, {}},
    {"window-state", {"filename", "restore_state", "save_window_state"}, kEveryAllow, {}},
};

Permission opener_default_urls() {
    Permission permission{.identifier = "allow-default-urls"};
    std::vector<Json> urls;
    for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        Json value = Json::object();
        value["url"] = pattern;
        urls.push_back(std::move(value));
    }
    permission.scope_allow = std::move(urls);
    return permission;
}

}  // namespace

std::string command_permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    identifier += '-';
    for (const char c : command) identifier += c == '_' ? '-' : c;
    return identifier;
}

ManifestTable build_platform_manifests() {
    ManifestTable table;
    for (const auto& source : kPlatformManifests) {
        PermissionManifest manifest;
        PermissionSet default_set;
        for (const auto command : source.commands) {
            Permission allow{.identifier = command_permission_identifier("allow", command)};
            allow.commands_allowed.emplace_back(command);
            Permission deny{.identifier = command_permission_identifier("deny", command)};
            deny.commands_denied.emplace_back(command);
            if (source.default_allows_all) default_set.members.push_back(allow.identifier);
            manifest.permissions.emplace(allow.identifier, std::move(allow));
            manifest.permissions.emplace(deny.identifier, std::move(deny));
        }
        for (const auto member : source.default_members) default_set.members.emplace_back(member);
        if (source.key == "opener") {
            auto urls = opener_default_urls();
            manifest.permissions.emplace(urls.identifier, std::move(urls));
        }
        manifest.default_set = std::move(default_set);
        table.emplace(std::string(source.key), std::move(manifest));
    }
    return table;
}

}  // namespace quorvalen
