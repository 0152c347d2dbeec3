/*
 * Holds the wording of the errors that menu and tray commands report, so that it can be changed
 * without touching the checks. Texts that quote an id or a name are built by functions, the fixed
 * ones are constants.
 */
#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// Texts of the menu and tray commands.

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
// Given for nodes of kind Menu only; a Submenu passes that check and is then held to the nesting
// limit.
inline constexpr std::string_view kMenuAsItemText = "A Menu cannot be an item of another menu; use a Submenu.";
inline constexpr std::string_view kMenuHoldsItselfText = "A menu cannot hold itself, directly or through its submenus.";

}  // namespace quorvalen
