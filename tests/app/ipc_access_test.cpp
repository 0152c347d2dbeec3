// Which page in which window may call which command, through the whole IPC path.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "harness/ipc_call.hpp"
#include "shell/ipc/invoke_route.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

std::vector<std::string> plugin(std::string_view name, std::initializer_list<std::string_view> commands) {
    std::vector<std::string> out;
    for (const auto command : commands) out.push_back("plugin:" + std::string(name) + "|" + std::string(command));
    return out;
}

// The grant groups, command by command.
std::map<char, std::vector<std::string>> group_commands() {
    std::map<char, std::vector<std::string>> groups;
    auto add = [&](char group, std::vector<std::string> commands) {
        groups[group].insert(groups[group].end(), commands.begin(), commands.end());
    };
    add('A', {"arm_post_update_foreground", "clear_post_update_foreground", "probe_startup_routes"});
    add('A', plugin("updater", {"check", "download", "download_and_install", "install"}));
    add('A', plugin("process", {"restart"}));
    add('B', {"game_activity_apply_catalog", "game_activity_publish_current", "game_activity_register",
              "game_activity_remove", "game_activity_running", "game_activity_set_catalog_sharing",
              "game_activity_set_detection", "game_activity_set_running_watch", "game_activity_set_session",
              "game_activity_snapshot", "game_activity_sync_catalog", "game_activity_update", "voice_overlay_begin",
              "voice_overlay_capabilities", "voice_overlay_end", "voice_overlay_get_settings",
              "voice_overlay_reset_settings", "voice_overlay_save_settings", "voice_overlay_set_enabled",
              "voice_overlay_update"});
    add('C', {"get_start_on_windows_enabled", "set_start_on_windows_enabled", "get_close_to_tray_enabled",
              "set_close_to_tray_enabled"});
    add('D', {"get_pause_animations_on_focus_loss_enabled", "set_pause_animations_on_focus_loss_enabled"});
    add('E', {"get_windows_idle_state", "native_media_cache_info", "native_media_cache_lookup",
              "native_media_cache_read", "native_media_cache_remove", "native_media_cache_store",
              "reset_webview_media_permissions"});
    add('E', plugin("global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}));
    add('E', plugin("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                     "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                                     "permission_state", "register_action_types", "register_listener",
                                     "remove_active", "request_permission", "show"}));
    add('E', plugin("opener", {"open_url", "reveal_item_in_dir"}));
    add('E', plugin("webview", {"create_webview_window"}));
    add('E', plugin("window", {"close", "set_focus"}));
    add('F', plugin("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                            "supports_multiple_windows", "version", "shell_version"}));
    add('F', plugin("event", {"emit", "emit_to"}));
    add('F', plugin("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
    add('F', plugin("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                             "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                             "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                             "set_checked", "set_enabled", "set_icon", "set_text", "text"}));
    add('F', plugin("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                             "resolve_directory"}));
    add('F', plugin("resources", {"close"}));
    add('F', plugin("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
    add('F', plugin("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}));
    add('F', plugin("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                               "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                               "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                               "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                               "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                               "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}));
    add('G', plugin("event", {"listen", "unlisten"}));
    add('H', {"voice_overlay_snapshot"});
    return groups;
}

struct Caller {
    std::string name;
    std::string window;
    std::string url;
    std::set<char> groups;  // the groups this caller may call
};

const std::set<char> kEveryRemote = {'E', 'F', 'G'};

std::vector<Caller> callers() {
    using testing::remote_page_url;
    std::vector<Caller> out = {
        {"start page", "main", testing::start_page_url(), {'A', 'C', 'D', 'F', 'G'}},
        {"overlay page", "voice-overlay", testing::overlay_page_url(), {'G', 'H'}},
        {"start page in the overlay window", "voice-overlay", testing::start_page_url(), {'G', 'H'}},
        {"regional app", "main", remote_page_url("regional-app", "/channels/1?x=1#top"), {'B', 'C', 'D', 'E', 'F', 'G'}},
        {"main app", "main", remote_page_url("main-app"), {'C', 'D', 'E', 'F', 'G'}},
        {"regional mirror", "main", remote_page_url("main-app-regional"), {'D', 'E', 'F', 'G'}},
        {"regional app with credentials", "main", "https://user:pw@app.quorvalen-regional.example/",
         {'B', 'C', 'D', 'E', 'F', 'G'}},
        {"regional app, upper-case host and explicit port 443", "main", "https://APP.Quorvalen-Regional.example:443/x",
         {'B', 'C', 'D', 'E', 'F', 'G'}},
        {"regional app, host with a trailing dot", "main", "https://app.quorvalen-regional.example./", {}},
        {"regional app on port 8443", "main", "https://app.quorvalen-regional.example:8443/", {}},
        {"regional app over http", "main", "http://app.quorvalen-regional.example/", {}},
        {"main app over http", "main", "http://app.quorvalen.example/", {}},
        {"entry host over http", "main", "http://quorvalen.example/", {}},
        {"unknown host", "main", "https://quorvalen.example.evil.example/", {}},
        {"sub-domain of an origin", "main", "https://x.app.quorvalen-regional.example/", {}},
        {"host as a user name", "main", "https://app.quorvalen-regional.example@evil.example/", {}},
        {"no page", "main", "", {}},
        {"about:blank", "main", "about:blank", {}},
        {"own scheme on another host", "main", "quorvalen://evil/index.html", {}},
        {"regional app in the overlay window", "voice-overlay", remote_page_url("regional-app"), {}},
        {"start page in an unknown window", "popup", testing::start_page_url(), {}},
        {"regional app in an unknown window", "popup", remote_page_url("regional-app"), {}},
    };
    for (const char* label : {"main-entry", "main-cdn-regional", "main-cdn", "regional-cdn", "regional-health",
                              "main-download", "main-voice", "main-voice-regional"}) {
        out.push_back({label, "main", remote_page_url(label, "/a/b"), kEveryRemote});
    }
    return out;
}

bool refused(const Result<InvokeReply>& reply, const std::string& command) {
    return !reply && reply.error() == command_not_allowed_text(command);
}

TEST(IpcAccess, EveryCallerAgainstEveryGrantedCommand) {
    TempDir dir;
    TestShell shell(dir.path());
    // Handlers that only answer: the decision alone is under test, and no body reaches the network.
    std::size_t handled = 0;
    auto answer = [&](Shell&, Invocation& invocation) {
        ++handled;
        invocation.responder->resolve(Json(invocation.command));
        return true;
    };
    IpcCaller ipc(shell, answer, answer);
    const auto groups = group_commands();

    std::size_t listed = 0;
    for (const auto& [group, commands] : groups) listed += commands.size();
    EXPECT_EQ(listed, 159u);
    EXPECT_EQ(listed, testing::builtin_access_authority().table().allowed.size());

    std::size_t calls = 0, passed = 0;
    for (const auto& caller : callers()) {
        for (const auto& [group, commands] : groups) {
            const bool allowed = caller.groups.contains(group);
            for (const auto& command : commands) {
                // Arguments that no command accepts keep the bodies from changing anything.
                const auto reply = ipc.call(caller.window, caller.url, command);
                ++calls;
                if (allowed) ++passed;
                EXPECT_EQ(refused(reply, command), !allowed)
                    << caller.name << " (" << caller.url << ") calls " << command << " in group " << group << ": "
                    << (reply ? "answered" : reply.error());
            }
        }
    }
    EXPECT_EQ(ipc.deliveries(), calls);
    EXPECT_EQ(handled, passed);
    std::printf("%zu calls compared, %zu passed the access check\n", calls, passed);
}

TEST(IpcAccess, NamesWithoutAGrantAreRefusedBeforeAnyHandler) {
    TempDir dir;
    TestShell shell(dir.path());
    std::vector<std::string> seen;
    auto recording = [&](Shell&, Invocation& invocation) {
        seen.push_back(invocation.command);
        return false;
    };
    IpcCaller ipc(shell, recording, recording);
    const auto regional = testing::remote_page_url("regional-app");
    for (const std::string name :
         {"get_close_to_tray_enable", "get_close_to_tray_enabledd", "Get_close_to_tray_enabled",
          "GET_CLOSE_TO_TRAY_ENABLED", "game_activity_snapshot ", "voice_overlay_en", "", "plugin:",
          "plugin:window-state|save_window_state", "plugin:window-state|restore_state", "plugin:window-state|filename",
          "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled", "plugin:process|exit",
          "plugin:opener|open_path", "plugin:window|set_size", "plugin:window|minimize",
          "plugin:window|internal_toggle_maximize ", "plugin:updater|check"}) {
        for (const auto& [window, url] : {std::pair<std::string, std::string>{"main", regional},
                                          {"main", testing::start_page_url()}}) {
            if (name == "plugin:updater|check" && url == testing::start_page_url()) continue;
            const auto reply = ipc.call(window, url, name);
            EXPECT_TRUE(refused(reply, name)) << name << " from " << url;
        }
    }
    EXPECT_TRUE(seen.empty());
}

TEST(IpcAccess, GrantedNamesGoToTheirHandlerAndOtherwiseAreNotFound) {
    TempDir dir;
    TestShell shell(dir.path());
    std::vector<std::string> plugins_seen, commands_seen;
    IpcCaller ipc(
        shell,
        [&](Shell&, Invocation& invocation) {
            plugins_seen.push_back(invocation.command);
            if (invocation.command != "plugin:app|version") return false;
            invocation.responder->resolve(Json("0.1.31"));
            return true;
        },
        [&](Shell&, Invocation& invocation) {
            commands_seen.push_back(invocation.command);
            return false;
        });
    const auto start = testing::start_page_url();
    EXPECT_EQ(ipc.call_json("main", start, "plugin:app|version"), Json("0.1.31"));
    EXPECT_EQ(ipc.call("main", start, "plugin:app|name").error(), "Command plugin:app|name not found");
    EXPECT_EQ(ipc.call("main", start, "probe_startup_routes").error(), "Command probe_startup_routes not found");
    EXPECT_EQ(plugins_seen, (std::vector<std::string>{"plugin:app|version", "plugin:app|name"}));
    EXPECT_EQ(commands_seen, (std::vector<std::string>{"probe_startup_routes"}));
    EXPECT_EQ(ipc.deliveries(), 3u);
}

TEST(IpcAccess, OpenerScope) {
    const auto& authority = testing::builtin_access_authority();
    for (const char* url : {"mailto:someone@example.com", "tel:+15551234", "http://example.com/", "https://example.com/x?y#z"}) {
        EXPECT_TRUE(authority.check_open_url(url)) << url;
    }
    for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)", "data:text/html,x",
                            "quorvalen://localhost/index.html", "mailto", "", "smb://host/share"}) {
        const auto checked = authority.check_open_url(url);
        ASSERT_FALSE(checked) << url;
        EXPECT_EQ(checked.error(), std::string("Not allowed to open url ") + url);
    }
    EXPECT_FALSE(authority.check_open_url(std::string_view("https://x\0file:", 15)));
}

}  // namespace
}  // namespace quorvalen
