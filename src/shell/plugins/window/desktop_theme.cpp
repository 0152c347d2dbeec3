/*
 * Decides whether the desktop counts as dark or light, and tells the windows' pages when that
 * changes.
 */
#include "shell/plugins/window/desktop_theme.hpp"

#include "shell/shell.hpp"

namespace quorvalen {
namespace {

bool names_dark_variant(std::string_view theme) {
    return theme.ends_with("-dark") || theme.ends_with(":dark") || theme.ends_with("-Dark");
}

}  // namespace

std::string_view theme_name(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

Theme desktop_theme(bool prefer_dark, std::string_view theme_setting, std::optional<std::string_view> gtk_theme_env) {
    if (prefer_dark) return Theme::Dark;
    // An empty environment value counts as unset and leaves the choice to the theme setting.
    const std::string_view theme = gtk_theme_env && !gtk_theme_env->empty() ? *gtk_theme_env : theme_setting;
    return names_dark_variant(theme) ? Theme::Dark : Theme::Light;
}

void ThemeWatch::observe(Shell& app, Theme theme) {
    {
        // The lock covers only the comparison and the update of `last_`. It is released before the
        // events go out, so a call back into `observe` while they are sent cannot deadlock on it.
        std::lock_guard lock(mutex_);
        const bool changed = last_ && *last_ != theme;
        last_ = theme;
        if (!changed) return;
    }
    const Json payload(std::string(theme_name(theme)));
    for (const auto& label : app.window_labels()) app.emit_to(label, kThemeChangedEvent, payload);
}

}  // namespace quorvalen
