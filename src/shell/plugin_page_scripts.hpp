#pragma once
#include <string_view>

namespace quorvalen {

// Page scripts of the shell's plugins, put into the top frame after the page API
// (window.QuorvalenShell) and before the page's own scripts run.

// Hands a plain left click on a link to an outside http(s) or mailto address (a new-window target
// or another origin) to "plugin:opener|open_url" instead of letting the web view navigate.
std::string_view opener_page_script();

// Replaces window.Notification with one shown through "plugin:notification|notify".
std::string_view notification_page_script();

}  // namespace quorvalen
