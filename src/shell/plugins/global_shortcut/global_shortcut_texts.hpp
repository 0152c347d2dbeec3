/*
 * Builds the sentences pages are given when global shortcuts are refused or unavailable. Those
 * about one shortcut quote it through quoted_shortcut, while the limits come in as arguments, so
 * the texts follow the constants when these change.
 */
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvalen {

// Texts of the global shortcuts. `text` is the shortcut as the page wrote it.

inline std::string quoted_shortcut(std::string_view text) { return "\"" + std::string(text) + "\""; }
// Covers a combination held by any window of this program, the caller's own included; the next
// text is for one that another program holds.
inline std::string shortcut_already_registered_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " is already registered.";
}
inline std::string shortcut_taken_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " is already taken by another program.";
}
inline std::string shortcut_key_missing_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " uses a key this keyboard does not have.";
}
// `cause` ends the sentence as it comes, with no full stop added.
inline std::string shortcut_failed_text(std::string_view text, std::string_view cause) {
    return "The shortcut " + quoted_shortcut(text) + " could not be registered: " + std::string(cause);
}
inline std::string shortcuts_per_call_text(std::size_t max_count) {
    return "A call may name at most " + std::to_string(max_count) + " shortcuts.";
}
inline std::string page_shortcuts_text(std::size_t max_count) {
    return "A page may register at most " + std::to_string(max_count) + " global shortcuts.";
}
inline constexpr std::string_view kShortcutsWithoutDisplayText =
    "Global shortcuts need an X11 display, and none could be opened.";
inline constexpr std::string_view kShortcutsEndedText = "Global shortcuts are no longer available: the program is ending.";

}  // namespace quorvalen
