#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc/access_authority.hpp"
#include "support/semantic_version.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// The window the program's pages live in: the one window of the configuration, the only one whose
// pages may use microphone and camera.
inline constexpr std::string_view kMainWindowLabel = "main";

// A window the shell creates when its event loop is ready, with its web view.
struct WindowConfig {
    std::string label;
    // Relative to the application origin.
    std::string url;
    // An absolute URL the web view opens instead of `url` (windows that pages open).
    std::string remote_url;
    std::string title;
    // Logical pixels.
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    // Where the window goes; none leaves it to the window manager.
    std::optional<int> x, y;
    bool center = false;
    bool resizable = true;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false;
    std::string user_agent;
    // Switches written for the other platform's web engine; what has a counterpart here is applied
    // (see engine_switches).
    std::string additional_browser_args;
    // The web inspector; not set: only in a debug build.
    std::optional<bool> devtools;
    // False: the web view keeps its data in the profile under the local data folder.
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
};

// 8-bit RGBA, rows top to bottom.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::string rgba;
};

// Everything the shell needs to build the application; read-only once built.
struct ShellConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    SemanticVersion package_version;
    std::string package_name;
    std::string authors;
    std::vector<WindowConfig> windows;
    // Plugin name -> its settings.
    Json plugins = Json::object();
    std::optional<WindowIcon> default_window_icon;
    // The grants every IPC call is checked against; without it every call is refused.
    std::shared_ptr<const AccessAuthority> access;
    // The page API and the plugins' scripts, run in this order in the top frame of every page
    // before its own scripts.
    std::vector<std::string_view> page_scripts;
};

}  // namespace quorvalen
