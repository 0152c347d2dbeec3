#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <span>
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

struct WindowStateEntry {
    std::string label;
    WindowGeometry geometry;
};
// Entries in the order the file keeps them: the windows closed longest ago first.
using WindowStateList = std::vector<WindowStateEntry>;

// The file as the start found it.
struct LoadedWindowStates {
    WindowStates states;
    std::vector<std::string> order;  // the labels of `states` in file order
    // A regular file stood there that the reader refused (too large, or no JSON object); only the
    // entries of the labels asked for were taken from it, as far as they could be read.
    bool refused = false;
};

// How much of a refused file is searched for the entries asked for.
inline constexpr std::size_t kMaxRefusedWindowStateScanBytes = std::size_t{16} << 20;

// An entry with a missing or mistyped key is skipped; a file that is no JSON object gives nothing.
WindowStates parse_window_states(std::string_view text);
LoadedWindowStates parse_window_state_file(std::string_view text);
// The entries of `labels` in text that is no valid file, up to the point where it stops being JSON;
// an entry given twice counts as given last.
WindowStates scan_window_states(std::string_view text, std::span<const std::string> labels);
// The labels of `entries` are distinct.
std::string format_window_states(const WindowStateList& entries);

// The file in `folder`; an absent file, or anything there but a regular file, gives none. A file
// the reader refuses gives the entries of `keep_from_refused` that can still be read from it.
LoadedWindowStates load_window_states(const std::filesystem::path& folder, std::string_view file_name,
                                      std::span<const std::string> keep_from_refused = {});
// Creates the folder when missing and writes the file through (flushed, renamed, folder flushed).
// Entries that would make a file the reader refuses are not written at all.
Status save_window_states(const std::filesystem::path& folder, std::string_view file_name,
                          const WindowStateList& entries);
// Keeps the file as "<file>.bak", in place of an older one, so that replacing it loses nothing.
Status keep_window_state_file_aside(const std::filesystem::path& folder, std::string_view file_name);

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
