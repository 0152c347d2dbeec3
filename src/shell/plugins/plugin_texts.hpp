#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvalen {

// Texts the shell's plugins answer pages with.

// A command of another platform's windowing that Linux has no counterpart for.
inline std::string unsupported_on_platform_text(std::string_view command) {
    return std::string(command) + " is unsupported on this platform.";
}

inline constexpr std::string_view kWindowNotFoundText = "window not found";

// A window the calling page neither is in nor opened: another page's, or the program's own.
inline std::string window_out_of_reach_text(std::string_view label) {
    return "A page may act only on its own window and the windows it opened; `" + std::string(label) +
           "` is neither.";
}

// An event name the program itself sends; a page emitting it would forge the program's word.
inline std::string own_event_text(std::string_view event) {
    return "The event `" + std::string(event) + "` is sent by the program itself; pages may not emit it.";
}

// A resource id the caller does not hold.
inline std::string invalid_resource_text(std::uint32_t rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

inline std::string tray_id_taken_text(std::string_view id) {
    return "A tray icon with the id \"" + std::string(id) + "\" exists already.";
}

inline std::string no_tray_text(std::string_view id) {
    return "There is no tray icon with the id \"" + std::string(id) + "\".";
}

inline std::string predefined_unavailable_text(std::string_view name) {
    return "The predefined menu item " + std::string(name) + " is not available on this platform.";
}

inline constexpr std::string_view kPopupOtherWindowText = "A page may open its menus only in its own window.";
inline constexpr std::string_view kWindowMenuOtherWindowText = "A page may set the menu bar only of its own window.";
inline constexpr std::string_view kTrayMenuKindText = "A tray icon's menu must be a Menu or a Submenu.";
inline constexpr std::string_view kHiddenWindowMenuText = "A menu cannot open in a hidden window.";
inline constexpr std::string_view kNotInMenuText = "The item is not in this menu.";
inline constexpr std::string_view kMenuAsItemText = "A Menu cannot be an item of another menu; use a Submenu.";
inline constexpr std::string_view kMenuHoldsItselfText = "A menu cannot hold itself, directly or through its submenus.";

// Images a page holds.
inline constexpr std::string_view kImagePageEndedText = "The page that asked for the image has ended.";
inline std::string page_image_bytes_text(std::size_t max_bytes) {
    return "A page may hold at most " + std::to_string(max_bytes >> 20) +
           " MiB of image pixels; close the images it no longer needs.";
}
inline std::string page_images_count_text(std::size_t max_images) {
    return "A page may hold at most " + std::to_string(max_images) + " images; close the images it no longer needs.";
}

inline constexpr std::string_view kEventNameAlphabetText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// Global shortcuts. `text` is the shortcut as the page wrote it.
inline std::string quoted_shortcut(std::string_view text) { return "\"" + std::string(text) + "\""; }
inline std::string shortcut_already_registered_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " is already registered.";
}
inline std::string shortcut_taken_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " is already taken by another program.";
}
inline std::string shortcut_key_missing_text(std::string_view text) {
    return "The shortcut " + quoted_shortcut(text) + " uses a key this keyboard does not have.";
}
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

inline constexpr std::string_view kNothingToRevealText = "No path to reveal was given.";
inline std::string reveal_paths_text(std::size_t max_count) {
    return "A call may reveal at most " + std::to_string(max_count) + " paths.";
}

inline std::string reveal_outside_folders_text(std::string_view path) {
    return "The path " + std::string(path) + " is outside the folders pages may reveal.";
}

inline std::string cannot_reveal_text(std::string_view path, std::string_view cause) {
    return "Could not reveal " + std::string(path) + ": " + std::string(cause);
}

}  // namespace quorvalen
