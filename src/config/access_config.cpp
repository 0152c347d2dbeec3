#include "config/access_config.hpp"

#include <initializer_list>
#include <memory>

#include "config/app_permissions.hpp"
#include "config/deployment_settings.hpp"
#include "config/platform_permissions.hpp"
#include "shell/ipc/page_origin.hpp"
#include "shell/shell_config.hpp"

namespace quorvalen {
namespace {

// A caller of a grant group: the application origin or a remote origin by label, in a window.
struct Caller {
    std::string_view origin;  // "local" or a remote origin's label
    std::string_view window;
};

constexpr std::string_view kLocal = "local";
constexpr Caller kStartPage{kLocal, kMainWindowLabel};
constexpr Caller kOverlayPage{kLocal, "voice-overlay"};
constexpr Caller kMainApp{"main-app", kMainWindowLabel};
constexpr Caller kMainAppRegional{"main-app-regional", kMainWindowLabel};
constexpr Caller kRegionalApp{"regional-app", kMainWindowLabel};

struct GrantGroup {
    std::initializer_list<std::string_view> permissions;
    std::initializer_list<Caller> callers;
};

// Stands for the eleven remote origins, in their order, in window `main`.
constexpr Caller kAllRemote{"*remote*", kMainWindowLabel};

// Every own set is granted whole. Entry order per command follows the callers listed here.
const GrantGroup kGroups[] = {
    // Only the start page updates, restarts, arms the post-update marker and probes routes.
    {{"__app-acl__:post-update-foreground", "__app-acl__:startup-route-probe", "updater:default",
      "process:allow-restart"},
     {kStartPage}},
    // Only the regional web application uses game activity and drives the overlay.
    {{"__app-acl__:game-activity", "__app-acl__:voice-overlay-control"}, {kRegionalApp}},
    {{"__app-acl__:desktop-startup-preference", "__app-acl__:desktop-tray-preference"},
     {kStartPage, kMainApp, kRegionalApp}},
    {{"__app-acl__:desktop-focus-performance"},
     {kStartPage, kMainApp, kMainAppRegional, kRegionalApp}},
    // Every remote origin, not the start page.
    {{"__app-acl__:windows-idle-state", "__app-acl__:native-media-cache", "__app-acl__:reset-webview-media-permissions",
      "global-shortcut:allow-is-registered", "global-shortcut:allow-register", "global-shortcut:allow-unregister",
      "global-shortcut:allow-unregister-all", "notification:default", "opener:default",
      "core:webview:allow-create-webview-window", "core:window:allow-close", "core:window:allow-set-focus"},
     {kAllRemote}},
    // The overlay page listens to events and reads the overlay snapshot, nothing else.
    {{"core:event:allow-listen", "core:event:allow-unlisten"}, {kAllRemote, kStartPage, kOverlayPage}},
    {{"core:default"}, {kAllRemote, kStartPage}},
    {{"__app-acl__:voice-overlay-view"}, {kOverlayPage}},
};

Result<const PermissionManifest*> find_manifest(const ManifestTable& manifests, std::string_view key) {
    const auto found = manifests.find(std::string(key));
    if (found == manifests.end()) return fail("unknown permission manifest " + std::string(key));
    return &found->second;
}

std::string bridge_name(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppAclManifestKey) return std::string(command);
    std::string_view plugin = manifest_key;
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

Status collect(const ManifestTable& manifests, std::string_view reference, std::vector<std::string>& out,
               int depth) {
    if (depth > 4) return fail("permission set nesting too deep at " + std::string(reference));
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return fail("permission reference without a manifest: " + std::string(reference));
    const std::string_view key = reference.substr(0, colon);
    const std::string_view identifier = reference.substr(colon + 1);
    auto manifest = find_manifest(manifests, key);
    if (!manifest) return fail(manifest.error());
    if (identifier == "default") {
        if (!(*manifest)->default_set) return fail("manifest " + std::string(key) + " has no default set");
        for (const auto& member : (*manifest)->default_set->members) {
            const std::string nested = member.find(':') == std::string::npos ? std::string(key) + ":" + member : member;
            if (auto done = collect(manifests, nested, out, depth + 1); !done) return done;
        }
        return {};
    }
    const auto permission = (*manifest)->permissions.find(std::string(identifier));
    if (permission == (*manifest)->permissions.end()) return fail("unknown permission " + std::string(reference));
    for (const auto& command : permission->second.commands_allowed) out.push_back(bridge_name(key, command));
    return {};
}

}  // namespace

std::vector<RemoteOrigin> deployment_remote_origins() {
    namespace d = deployment;
    return {
        {"main-entry", std::string(d::host_main_entry)},
        {"main-app", std::string(d::host_main_app)},
        {"main-app-regional", std::string(d::host_main_app_regional)},
        {"main-cdn-regional", std::string(d::host_main_cdn_regional)},
        {"main-cdn", std::string(d::host_main_cdn)},
        {"regional-app", std::string(d::host_regional_app)},
        {"regional-cdn", std::string(d::host_regional_cdn)},
        {"regional-health", std::string(d::host_regional_health)},
        {"main-download", std::string(d::host_main_download)},
        {"main-voice", std::string(d::host_main_voice)},
        {"main-voice-regional", std::string(d::host_main_voice_regional)},
    };
}

ManifestTable build_permission_manifests() {
    ManifestTable manifests = build_platform_manifests();
    manifests.emplace(std::string(kAppAclManifestKey), build_app_acl_manifest());
    return manifests;
}

Result<std::vector<std::string>> granted_commands(const ManifestTable& manifests, std::string_view reference) {
    std::vector<std::string> commands;
    if (auto done = collect(manifests, reference, commands, 0); !done) return fail(done.error());
    return commands;
}

Result<AccessTable> build_access_table(const ManifestTable& manifests, const std::vector<RemoteOrigin>& origins) {
    // One compiled pattern per origin, shared by all of its entries.
    std::vector<std::pair<std::string_view, CallerContext>> remote;
    for (const auto& origin : origins) {
        auto pattern = compile_remote_pattern("https://" + origin.host + "/*");
        if (!pattern) return fail(pattern.error());
        remote.emplace_back(origin.label,
                            CallerContext{CallerContext::Kind::Remote,
                                          std::make_shared<const RemoteUrlPattern>(std::move(*pattern))});
    }
    auto entry_for = [&](const Caller& caller) -> Result<CommandAccessEntry> {
        CommandAccessEntry entry{.windows = {std::string(caller.window)}};
        if (caller.origin == kLocal) return entry;
        for (const auto& [label, context] : remote) {
            if (label == caller.origin) {
                entry.context = context;
                return entry;
            }
        }
        return fail("unknown origin " + std::string(caller.origin));
    };

    AccessTable table;
    for (const auto& group : kGroups) {
        std::vector<CommandAccessEntry> entries;
        for (const auto& caller : group.callers) {
            if (caller.origin == kAllRemote.origin) {
                for (const auto& [label, context] : remote) {
                    entries.push_back({.context = context, .windows = {std::string(caller.window)}});
                }
                continue;
            }
            auto entry = entry_for(caller);
            if (!entry) return fail(entry.error());
            entries.push_back(std::move(*entry));
        }
        for (const auto reference : group.permissions) {
            auto commands = granted_commands(manifests, reference);
            if (!commands) return fail(commands.error());
            for (auto& command : *commands) {
                // A command granted by an earlier group keeps that group's callers: the event
                // listeners come before the core default set that also holds them.
                table.allowed.try_emplace(std::move(command), entries);
            }
        }
    }

    auto opener = find_manifest(manifests, "opener");
    if (!opener) return fail(opener.error());
    const auto urls = (*opener)->permissions.find("allow-default-urls");
    if (urls == (*opener)->permissions.end() || !urls->second.scope_allow) return fail("opener has no default URLs");
    table.global_scopes.emplace("opener", AccessScope{*urls->second.scope_allow, {}});
    table.own_commands_checked = true;
    return table;
}

Result<AccessAuthority> build_access_authority(const std::vector<RemoteOrigin>& origins) {
    ManifestTable manifests = build_permission_manifests();
    auto table = build_access_table(manifests, origins);
    if (!table) return fail(table.error());
    return AccessAuthority(std::move(manifests), std::move(*table));
}

}  // namespace quorvalen
