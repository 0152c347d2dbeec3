#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen_rect.hpp"
#include "support/result.hpp"

namespace quorvalen {

// What the window-state file keeps of one window. Size and position are those of the window in
// its normal (not maximized) state; prev_x/prev_y the position before it was last maximized.
struct WindowGeometry {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int prev_x = 0;
    int prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// Keyed by window label.
using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// An entry with a missing or mistyped key is skipped; a file that is no JSON object gives nothing.
WindowStates parse_window_states(std::string_view text);
std::string format_window_states(const WindowStates& states);

// The states of the file in `folder`; an absent, unreadable or refused file gives none.
WindowStates load_window_states(const std::filesystem::path& folder, std::string_view file_name);
// Creates the folder when missing and writes the file through (flushed, renamed, folder flushed).
Status save_window_states(const std::filesystem::path& folder, std::string_view file_name, const WindowStates& states);

struct Placement {
    int width = 0;
    int height = 0;
    // Absent: leave the position to the window manager.
    std::optional<std::pair<int, int>> position;
};

// Where a stored window goes on the monitors there are now: its position only when enough of its
// top edge lies on some monitor to grab it, its size at most that monitor's (or the first one's).
Placement place_on_monitors(const WindowGeometry& stored, const std::vector<ScreenRect>& monitors);

}  // namespace quorvalen
