#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace quorvalen {

enum class AttentionKind { Informational, Critical };

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// A monitor of the desktop, in physical pixels.
struct MonitorInfo {
    // Empty when the desktop gives none.
    std::string name;
    ScreenPoint position;
    ScreenSize size;
    // The part not taken by panels and docks.
    ScreenPoint work_area_position;
    ScreenSize work_area_size;
    double scale_factor = 1.0;
};

struct MonitorLayout {
    std::vector<MonitorInfo> monitors;
    // Index into monitors; none when the desktop names no primary monitor.
    std::optional<std::size_t> primary;
};

enum class Theme { Light, Dark };

// What pages may ask about a window, in physical pixels; read together on the UI thread.
struct WindowFacts {
    std::string title;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool resizable = true;
    bool always_on_top = false;
    bool closable = true;
    bool maximizable = true;
    bool minimizable = true;
    // False while the window takes no input.
    bool enabled = true;
    Theme theme = Theme::Light;
    // The monitor the window is on, none while it is on no monitor.
    std::optional<MonitorInfo> monitor;
    double scale_factor = 1.0;
    // The client area, and the window with its frame.
    ScreenPoint inner_position, outer_position;
    ScreenSize inner_size, outer_size;
    // The web view, relative to the client area.
    ScreenPoint webview_position;
    ScreenSize webview_size;
};

// A top-level window with its web view. Operations may be called from any thread; the backend
// hands them to the UI thread. Each can fail with a text.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Status request_user_attention(AttentionKind kind) = 0;
    virtual Status close() = 0;
    // Ends the window and its web view at once, with no close request: what close cannot do for
    // a window the desktop never showed.
    virtual Status destroy() = 0;
    // Maximizes the window, or restores a maximized one; nothing for a window that cannot be maximized.
    virtual Status toggle_maximize() = 0;
    // Opens the web inspector, or closes an open one; fails in a build without it.
    virtual Status toggle_devtools() = 0;
    // Waits for the UI thread's answer.
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<WindowFacts> facts() = 0;

    // The URL the web view currently shows; readable from any thread without a round trip.
    virtual std::string current_url() const = 0;

    // Runs a script in the page's top frame without waiting for its result.
    virtual Status eval_script(std::string script) = 0;
    // Opens the URL in the web view, as a navigation of the page itself would.
    virtual Status navigate(std::string url) = 0;
};

}  // namespace quorvalen
