#include "app/post_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "app/small_settings_file.hpp"
#include "shell/plugins/updater/update_manifest.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

constexpr std::array<std::string_view, 3> kKeys = {"targetVersion", "createdAtMs", "restoreAutostart"};

bool is_version_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-' || c == '_';
}

}  // namespace

Result<std::filesystem::path> post_update_marker_path(const Shell& app) {
    return local_data_file_path(app, kPostUpdateMarkerFileName);
}

Result<PostUpdateForegroundMarker> parse_post_update_marker(std::string_view contents) {
    auto document = parse_strict_json(contents, {.duplicates = DuplicateKeys::Refuse});
    if (!document) return fail(document.error());
    auto members = record_members(*document, {.keys = kKeys, .unknown = UnknownKeys::Skip, .accepts_array = true});
    if (!members) return fail(members.error());
    const auto& m = *members;
    if (m[0] == nullptr || m[1] == nullptr || m[2] == nullptr) return fail("a key is missing");
    const std::string* version = json_string(*m[0]);
    const auto created = json_u64(*m[1]);
    const auto restore = json_bool(*m[2]);
    if (version == nullptr || !created || !restore) return fail("a value has the wrong type");
    return PostUpdateForegroundMarker{*version, *created, *restore};
}

std::string format_post_update_marker(const PostUpdateForegroundMarker& marker) {
    return "{\n  \"targetVersion\": " + Json(marker.targetVersion).dump() +
           ",\n  \"createdAtMs\": " + std::to_string(marker.createdAtMs) +
           ",\n  \"restoreAutostart\": " + (marker.restoreAutostart ? "true" : "false") + "\n}";
}

bool is_post_update_marker_current(const PostUpdateForegroundMarker& marker, std::string_view running_version,
                                   std::uint64_t now_ms) {
    if (marker.targetVersion != running_version) return false;
    const std::uint64_t latest = now_ms > UINT64_MAX - kMarkerFutureToleranceMs ? UINT64_MAX
                                                                                 : now_ms + kMarkerFutureToleranceMs;
    if (marker.createdAtMs > latest) return false;
    const std::uint64_t age = marker.createdAtMs > now_ms ? 0 : now_ms - marker.createdAtMs;
    return age <= kMarkerLifetimeMs;
}

Status arm_post_update_foreground(Shell& app, std::string_view target_version, const ClockFn& clock) {
    const std::string_view version = trim_unicode_white_space(target_version);
    if (version.empty() || version.size() > kMaxUpdateVersionBytes) return fail("The target update version is invalid.");
    for (const char c : version) {
        if (!is_version_character(c)) return fail("The target update version contains unsupported characters.");
    }
    const auto path = post_update_marker_path(app);
    if (!path) return fail(path.error());
    if (path->parent_path().empty()) return fail("Post-update marker path has no parent directory.");
    if (auto made = create_folders(path->parent_path()); !made) return made;
    const auto now = clock();
    if (!now) return fail(now.error());
    const bool restore_autostart = app.autostart().is_enabled().value_or(false);
    return write_small_settings_file(*path, format_post_update_marker({std::string(version), *now, restore_autostart}),
                                     "Post-update marker path has no parent directory.");
}

Status clear_post_update_foreground(const Shell& app) {
    const auto path = post_update_marker_path(app);
    if (!path) return fail(path.error());
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0) return {};
    if (::unlink(path->c_str()) != 0) return fail(last_system_error_text());
    return {};
}

void consume_post_update_marker(Shell& app, const ClockFn& clock, const std::function<void()>& start_foreground) {
    const auto path = post_update_marker_path(app);
    if (!path) return;
    const auto contents = read_whole_file(*path);
    if (!contents) return;
    // Deleted before it is looked at, so that a marker is honoured at most once.
    ::unlink(path->c_str());
    const auto marker = parse_post_update_marker(*contents);
    if (!marker) return;
    const auto now = clock();
    if (!now) return;
    if (!is_post_update_marker_current(*marker, app.identity().version, *now)) return;
    if (marker->restoreAutostart) (void)app.autostart().enable();
    start_foreground();
}

void consume_post_update_marker(Shell& app) {
    consume_post_update_marker(app, current_time_ms, [&app] {
        try {
            std::thread([&app] { bring_main_window_forward(app, real_sleeper()); }).detach();
        } catch (const std::system_error&) {
            // Without a thread the window simply stays where the window manager put it.
        }
    });
}

void bring_main_window_forward(Shell& app, const Sleeper& sleep) {
    using std::chrono::milliseconds;
    sleep(milliseconds(700));
    const auto window = app.window(kMainWindowLabel);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_always_on_top(true);
    (void)window->set_focus();
    sleep(milliseconds(650));
    (void)window->set_always_on_top(false);
    (void)window->set_focus();
    sleep(milliseconds(150));
    const auto focused = window->is_focused();
    if (focused && *focused) return;
    (void)window->request_user_attention(AttentionKind::Informational);
}

}  // namespace quorvalen
