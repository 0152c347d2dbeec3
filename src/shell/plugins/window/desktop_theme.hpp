#pragma once
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/window.hpp"

namespace quorvalen {

class Shell;

// The event every window's page gets when the desktop switches between light and dark, with
// "light" or "dark" as its payload.
inline constexpr std::string_view kThemeChangedEvent = "quorvalen://theme-changed";

std::string_view theme_name(Theme theme);

// Dark when the desktop prefers dark applications or its GTK theme is a dark variant ("Adwaita-dark",
// or "Adwaita:dark" in GTK_THEME, which overrides the theme setting).
Theme desktop_theme(bool prefer_dark, std::string_view theme_setting, std::optional<std::string_view> gtk_theme_env);

// Tells every window's page when the desktop theme changes; the first theme it sees is no change.
class ThemeWatch {
public:
    void observe(Shell& app, Theme theme);

private:
    std::mutex mutex_;
    std::optional<Theme> last_;
};

}  // namespace quorvalen
