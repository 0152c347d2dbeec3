#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "support/clock.hpp"
#include "support/result.hpp"

namespace quorvalen {

struct PostUpdateForegroundMarker {
    std::string targetVersion;
    std::uint64_t createdAtMs = 0;
    bool restoreAutostart = false;
};

inline constexpr std::string_view kPostUpdateMarkerFileName = "post-update-foreground.json";
// A marker may lie this far in the future (clock skew) and is honoured for this long.
inline constexpr std::uint64_t kMarkerFutureToleranceMs = 300'000;
inline constexpr std::uint64_t kMarkerLifetimeMs = 1'800'000;

Result<std::filesystem::path> post_update_marker_path(const Shell& app);
Result<PostUpdateForegroundMarker> parse_post_update_marker(std::string_view contents);
std::string format_post_update_marker(const PostUpdateForegroundMarker& marker);
bool is_post_update_marker_current(const PostUpdateForegroundMarker& marker, std::string_view running_version,
                                   std::uint64_t now_ms);

using ClockFn = std::function<Result<std::uint64_t>()>;

// Command bodies.
Status arm_post_update_foreground(Shell& app, std::string_view target_version, const ClockFn& clock = current_time_ms);
Status clear_post_update_foreground(const Shell& app);

// Reads and deletes the marker; when it is current, restores start-at-login if asked and hands
// `start_foreground` the job of bringing the main window forward. Never fails.
void consume_post_update_marker(Shell& app, const ClockFn& clock, const std::function<void()>& start_foreground);
// The start-up form: a detached thread runs bring_main_window_forward with real sleeps.
void consume_post_update_marker(Shell& app);

// The foreground sequence; window operations that fail are skipped.
void bring_main_window_forward(Shell& app, const Sleeper& sleep);

}  // namespace quorvalen
