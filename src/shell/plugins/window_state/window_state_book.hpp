#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/window_state/window_state_file.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Windows that pages open come and go under labels of their choosing; of those closed, only the
// most recent keep their entries, so that the file stays small whatever pages do. Sixteen is as
// many as pages may have open at once.
inline constexpr std::size_t kMaxClosedWindowStates = 16;

// The window states of one run: the program's own windows, every open window, and the windows
// closed most recently.
struct WindowStateBook {
    std::vector<std::string> own_labels;  // the program's own windows: their entries always stay
    WindowStates states;
    // Labels with an entry and no open window, closed longest ago first; at start, every label of
    // the file, in its order.
    std::vector<std::string> closed;
    // The file found at start was refused: it is kept aside before it is first replaced.
    bool keep_file_aside = false;
};

// Reads the file; from a refused one only the own windows' entries are taken, as far as they can
// be read.
WindowStateBook open_window_state_book(const std::filesystem::path& folder, std::string_view file_name,
                                       std::vector<std::string> own_labels);

void note_window_opened(WindowStateBook& book, std::string_view label);
// The entry, when the window has one, becomes the most recently closed; the oldest beyond the bound go.
void note_window_closed(WindowStateBook& book, std::string_view label);

// What the file keeps, in its order: closed windows first (longest ago first), then the others.
WindowStateList window_states_to_keep(const WindowStateBook& book);

// Writes the file; the first time after a refused file was found, that file is first kept as
// "<file>.bak", and nothing is written when that fails.
Status save_window_state_book(const std::filesystem::path& folder, std::string_view file_name, WindowStateBook& book);

}  // namespace quorvalen
