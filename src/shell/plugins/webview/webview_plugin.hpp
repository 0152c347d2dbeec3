#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "shell/shell_builder.hpp"

namespace quorvalen {

struct WebviewPluginSettings {
    // Labels no page may give a window: the program's own windows, made or yet to be made.
    std::vector<std::string> reserved_labels;
    // Windows pages may have open at once.
    std::size_t max_page_windows = 16;
};

// "plugin:webview|<command>": get_all_webviews, webview_position and webview_size (of the web view
// named by `label`, else the caller's), internal_toggle_devtools, and create_webview_window, which
// opens a window with its own web view on the caller's https origin. A page reaches only its own
// web view and those of the windows it opened. Each window has one web
// view, labelled as the window. A new window's page calls commands under the grants of its own
// label, which the grant table gives none.
ShellPlugin webview_plugin(WebviewPluginSettings settings);

}  // namespace quorvalen
