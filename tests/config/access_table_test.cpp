#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "config/access_config.hpp"
#include "config/app_permissions.hpp"
#include "config/platform_permissions.hpp"

namespace quorvalen {
namespace {

const AccessAuthority& authority() {
    static const AccessAuthority built = *build_access_authority();
    return built;
}

// Each entry as "<origin or local>@<window>", in stored order.
std::vector<std::string> describe(const std::vector<CommandAccessEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        std::string who = entry.context.kind == CallerContext::Kind::Local ? "local" : entry.context.remote->text;
        EXPECT_EQ(entry.windows.size(), 1u);
        EXPECT_TRUE(entry.webviews.empty());
        EXPECT_FALSE(entry.scope.has_value());
        out.push_back(who + "@" + entry.windows.front());
    }
    return out;
}

TEST(AppAclManifest, ElevenPermissionsCoverEachOwnCommandOnce) {
    const auto manifest = build_app_acl_manifest();
    EXPECT_FALSE(manifest.default_set.has_value());
    ASSERT_EQ(manifest.permissions.size(), 11u);
    std::map<std::string, std::string> owner;
    for (const auto& [id, permission] : manifest.permissions) {
        EXPECT_EQ(id, permission.identifier);
        EXPECT_TRUE(permission.commands_denied.empty());
        EXPECT_FALSE(permission.scope_allow || permission.scope_deny);
        for (const auto& command : permission.commands_allowed) {
            EXPECT_TRUE(owner.emplace(command, id).second) << command << " is in two permissions";
        }
    }
    EXPECT_EQ(owner.size(), 37u);
    EXPECT_EQ(owner["voice_overlay_snapshot"], "voice-overlay-view");
    EXPECT_EQ(owner["voice_overlay_begin"], "voice-overlay-control");
    EXPECT_EQ(owner["get_windows_idle_state"], "windows-idle-state");
    const std::vector<std::string> game_activity_order = {
        "game_activity_snapshot", "game_activity_sync_catalog", "game_activity_apply_catalog",
        "game_activity_set_running_watch", "game_activity_publish_current", "game_activity_set_catalog_sharing",
        "game_activity_running", "game_activity_set_detection", "game_activity_register", "game_activity_update",
        "game_activity_remove", "game_activity_set_session"};
    EXPECT_EQ(manifest.permissions.at("game-activity").commands_allowed, game_activity_order);
}

TEST(PlatformManifests, VocabularyShape) {
    const auto manifests = build_permission_manifests();
    EXPECT_EQ(manifests.size(), 18u);
    for (const auto& [key, manifest] : manifests) {
        if (key == kAppAclManifestKey) continue;
        for (const auto& [id, permission] : manifest.permissions) {
            if (id == "allow-default-urls") continue;
            // Every platform permission allows or denies exactly one command, named after it.
            const bool allow = id.starts_with("allow-");
            const auto& commands = allow ? permission.commands_allowed : permission.commands_denied;
            ASSERT_EQ(commands.size(), 1u) << key << " " << id;
            EXPECT_EQ(id, command_permission_identifier(allow ? "allow" : "deny", commands.front()));
        }
    }
    EXPECT_EQ(manifests.at("core").permissions.size(), 0u);
    EXPECT_EQ(manifests.at("core").default_set->members.size(), 9u);
    EXPECT_TRUE(manifests.at("global-shortcut").default_set->members.empty());
    EXPECT_EQ(manifests.at("core:window").default_set->members.size(), 28u);
    EXPECT_EQ(manifests.at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");
    const auto& opener = manifests.at("opener");
    EXPECT_EQ(opener.default_set->members,
              (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
    EXPECT_TRUE(opener.permissions.contains("allow-open-path"));
    const auto& urls = opener.permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.commands_allowed.empty() && urls.commands_denied.empty());
    ASSERT_TRUE(urls.scope_allow);
    EXPECT_EQ(Json(*urls.scope_allow).dump(),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

TEST(PlatformManifests, HoldTwoPermissionsPerCommandThreeHundredNinetyNineInAll) {
    const std::map<std::string, std::size_t> expected = {
        {"autostart", 6},      {"core", 0},        {"core:app", 30},       {"core:event", 8},
        {"core:image", 10},    {"core:menu", 44},  {"core:path", 16},      {"core:resources", 2},
        {"core:tray", 24},     {"core:webview", 36}, {"core:window", 156}, {"global-shortcut", 10},
        {"notification", 32},  {"opener", 7},      {"process", 4},         {"updater", 8},
        {"window-state", 6}};
    const auto manifests = build_platform_manifests();
    std::map<std::string, std::size_t> counts;
    std::size_t total = 0;
    for (const auto& [key, manifest] : manifests) {
        counts[key] = manifest.permissions.size();
        total += manifest.permissions.size();
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(total, 399u);
    EXPECT_EQ(manifests.at("core:app").default_set->members,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                        "allow-supports-multiple-windows"}));
    EXPECT_EQ(manifests.at("core:webview").default_set->members.size(), 4u);
    // Offered, never granted: the permissions exist so that grants could name them.
    for (const char* id : {"allow-set-size", "deny-destroy", "allow-toggle-maximize", "allow-create"}) {
        EXPECT_TRUE(manifests.at("core:window").permissions.contains(id)) << id;
    }
    EXPECT_TRUE(manifests.at("global-shortcut").permissions.contains("allow-register-all"));
    EXPECT_TRUE(manifests.at("core:webview").permissions.contains("allow-clear-all-browsing-data"));
}

TEST(PlatformManifests, CoreDefaultGrantsNoWindowChangeButTheMaximiseToggle) {
    const auto manifests = build_permission_manifests();
    const auto commands = *granted_commands(manifests, "core:default");
    EXPECT_EQ(commands.size(), 92u);
    for (const char* changing : {"plugin:window|close", "plugin:window|set_focus", "plugin:webview|create_webview_window"}) {
        EXPECT_EQ(std::count(commands.begin(), commands.end(), changing), 0) << changing;
    }
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "plugin:window|internal_toggle_maximize"), 1);
    EXPECT_FALSE(granted_commands(manifests, "core:window:allow-no-such-thing"));
    EXPECT_FALSE(granted_commands(manifests, "nowhere:default"));
}

TEST(AccessTable, SizesAndWindows) {
    const auto& table = authority().table();
    EXPECT_EQ(table.allowed.size(), 159u);
    std::size_t entries = 0, main = 0, overlay = 0, own = 0;
    for (const auto& [command, list] : table.allowed) {
        if (!command.starts_with("plugin:")) ++own;
        for (const auto& entry : list) {
            ++entries;
            (entry.windows.front() == "main" ? main : overlay) += 1;
        }
    }
    EXPECT_EQ(own, 37u);
    EXPECT_EQ(entries, 1507u);
    EXPECT_EQ(main, 1504u);
    EXPECT_EQ(overlay, 3u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.own_commands_checked);
    ASSERT_EQ(table.global_scopes.size(), 1u);
    const auto& opener = table.global_scopes.at("opener");
    EXPECT_EQ(opener.allow.size(), 4u);
    EXPECT_TRUE(opener.deny.empty());
}

// The groups, told apart by the callers each grant lists in order.
TEST(AccessTable, GroupsByCallers) {
    const std::vector<std::string> remote = {
        "https://quorvalen.example/*",          "https://app.quorvalen.example/*",
        "https://app-regional.quorvalen.example/*", "https://cdn-regional.quorvalen.example/*",
        "https://cdn.quorvalen.example/*",       "https://app.quorvalen-regional.example/*",
        "https://cdn.quorvalen-regional.example/*", "https://health.quorvalen-regional.example/*",
        "https://download.quorvalen.example/*",  "https://voice.quorvalen.example/*",
        "https://voice-regional.quorvalen.example/*"};
    auto main = [](std::vector<std::string> patterns) {
        for (auto& p : patterns) p += "@main";
        return patterns;
    };
    auto joined = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
        a.insert(a.end(), b);
        return a;
    };
    const std::map<char, std::vector<std::string>> callers = {
        {'A', {"local@main"}},
        {'B', {"https://app.quorvalen-regional.example/*@main"}},
        {'C', {"local@main", "https://app.quorvalen.example/*@main", "https://app.quorvalen-regional.example/*@main"}},
        {'D',
         {"local@main", "https://app.quorvalen.example/*@main", "https://app-regional.quorvalen.example/*@main",
          "https://app.quorvalen-regional.example/*@main"}},
        {'E', main(remote)},
        {'F', joined(main(remote), {"local@main"})},
        {'G', joined(main(remote), {"local@main", "local@voice-overlay"})},
        {'H', {"local@voice-overlay"}},
    };
    std::map<char, std::size_t> counts;
    std::map<char, std::size_t> entries;
    for (const auto& [command, list] : authority().table().allowed) {
        const auto described = describe(list);
        char group = '?';
        for (const auto& [letter, expected] : callers) {
            if (described == expected) group = letter;
        }
        ASSERT_NE(group, '?') << command;
        ++counts[group];
        entries[group] += list.size();
    }
    const std::map<char, std::size_t> expected_counts = {{'A', 8}, {'B', 20}, {'C', 4},  {'D', 2},
                                                         {'E', 32}, {'F', 90}, {'G', 2}, {'H', 1}};
    EXPECT_EQ(counts, expected_counts);
    const std::map<char, std::size_t> expected_entries = {{'A', 8},   {'B', 20},   {'C', 12}, {'D', 8},
                                                          {'E', 352}, {'F', 1080}, {'G', 26}, {'H', 1}};
    EXPECT_EQ(entries, expected_entries);
}

TEST(AccessTable, RemotePatternsAreCompiledOncePerOrigin) {
    std::set<const RemoteUrlPattern*> compiled;
    for (const auto& [command, list] : authority().table().allowed) {
        for (const auto& entry : list) {
            if (entry.context.remote) compiled.insert(entry.context.remote.get());
        }
    }
    EXPECT_EQ(compiled.size(), 11u);
}

TEST(AccessTable, RefusesAHostSettingThatIsNoHostName) {
    auto origins = deployment_remote_origins();
    origins[3].host = "evil.example/path";
    EXPECT_FALSE(build_access_authority(origins));
    origins[3].host = "";
    EXPECT_FALSE(build_access_authority(origins));
}

}  // namespace
}  // namespace quorvalen
