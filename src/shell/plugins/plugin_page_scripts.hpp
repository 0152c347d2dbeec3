#pragma once
#include <string_view>
#include <vector>

namespace quorvalen {

// Page scripts of the shell's plugins, put into the top frame after the page API
// (window.QuorvalenShell) and before the page's own scripts run. Each adds only what its plugin
// offers; whether a page may call it is the grant table's decision.

// The page API and the seven plugins' scripts, in the order they run: start at login, global
// shortcuts, notifications, opener, process, updater, window state.
std::vector<std::string_view> page_api_scripts();

// QuorvalenShell.autostart: enable, disable, isEnabled.
std::string_view autostart_page_script();

// QuorvalenShell.globalShortcut: register(shortcuts, handler), unregister, unregisterAll,
// isRegistered.
std::string_view global_shortcut_page_script();

// Hands a plain left click on a link to an outside http(s) or mailto address (a new-window target
// or another origin) to "plugin:opener|open_url" instead of letting the web view navigate.
std::string_view opener_page_script();

// Replaces window.Notification with one shown through "plugin:notification|notify", and adds
// QuorvalenShell.notification: notifications with ids, actions and channels, and listeners of
// their clicks, actions and dismissals.
std::string_view notification_page_script();

// QuorvalenShell.process: relaunch, exit.
std::string_view process_page_script();

// QuorvalenShell.updater.check, and the offered update's download, install and close.
std::string_view updater_page_script();

// QuorvalenShell.windowState: saveWindowState, restoreState, filename, StateFlags.
std::string_view window_state_page_script();

}  // namespace quorvalen
