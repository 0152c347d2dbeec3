#pragma once
#include <atomic>
#include <filesystem>
#include <string_view>

#include "shell/shell.hpp"
#include "support/result.hpp"

namespace quorvalen {

// The two stored desktop flags, read by the window-event handler and the preference commands.
struct DesktopWindowState {
    std::atomic<bool> closeToTray{true};
    std::atomic<bool> pauseAnimationsOnFocusLoss{true};
};

struct DesktopWindowPreferences {
    bool closeToTray = true;
    bool pauseAnimationsOnFocusLoss = true;
};

inline constexpr std::string_view kDesktopPreferencesFileName = "desktop-window-preferences.json";

Result<std::filesystem::path> desktop_preferences_path(const Shell& app);

// All or nothing: any invalid member invalidates the whole file.
Result<DesktopWindowPreferences> parse_desktop_preferences(std::string_view contents);
std::string format_desktop_preferences(const DesktopWindowPreferences& preferences);

// Never fails: a missing or invalid file gives the defaults.
DesktopWindowPreferences load_desktop_preferences(const Shell& app);
Status save_desktop_preferences(const Shell& app, bool close_to_tray, bool pause_animations_on_focus_loss);

// Command bodies.
bool get_close_to_tray_enabled(const DesktopWindowState& state);
Result<bool> set_close_to_tray_enabled(const Shell& app, DesktopWindowState& state, bool enabled);
bool get_pause_animations_on_focus_loss_enabled(const DesktopWindowState& state);
Result<bool> set_pause_animations_on_focus_loss_enabled(const Shell& app, DesktopWindowState& state, bool enabled);
Result<bool> get_start_on_windows_enabled(Shell& app);
Result<bool> set_start_on_windows_enabled(Shell& app, bool enabled);

}  // namespace quorvalen
