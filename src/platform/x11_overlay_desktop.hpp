#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "voice_overlay/overlay_desktop.hpp"

struct xcb_connection_t;

namespace quorvalen {

// The desktop as an X11 connection of its own sees it, for one thread: GDK's connection is not
// thread-safe, and XCB hands each request's error to its caller instead of a process-wide
// handler. The active window is the root's _NET_ACTIVE_WINDOW; a window on another desktop counts
// as cloaked; monitors come from RandR 1.5, the whole screen without it. A window's process is the
// one the server sees at the other end of the window's client connection (X-Resource 1.2); only
// where the server cannot tell (no X-Resource, a client over TCP) is it the window's _NET_WM_PID.
class X11OverlayDesktop final : public OverlayDesktop {
public:
    // Connects to the display (DISPLAY when null) and subscribes to the root window's property
    // changes; null when either fails. A missing window manager is no failure: nothing then names
    // an active window.
    static std::unique_ptr<X11OverlayDesktop> connect(const char* display_name = nullptr);
    ~X11OverlayDesktop() override;
    X11OverlayDesktop(const X11OverlayDesktop&) = delete;
    X11OverlayDesktop& operator=(const X11OverlayDesktop&) = delete;

    std::uint64_t foreground_window() override;
    bool is_top_level(std::uint64_t window) override;
    bool is_visible(std::uint64_t window) override;
    bool is_iconic(std::uint64_t window) override;
    std::optional<bool> is_cloaked(std::uint64_t window) override;
    std::optional<std::uint32_t> process_id(std::uint64_t window) override;
    std::optional<ScreenRect> client_area(std::uint64_t window) override;
    std::optional<ScreenRect> monitor_area(std::uint64_t window) override;

    int fd() const override;
    bool read_events(std::vector<DesktopEvent>& out) override;
    void follow_windows(std::uint64_t tracked, std::uint64_t active) override;

    // One GetInputFocus round trip: the yardstick of the look's cost.
    bool round_trip();

    struct Atoms {
        std::uint32_t active_window = 0, current_desktop = 0, wm_state = 0, net_wm_state = 0,
                      net_wm_state_hidden = 0, net_wm_desktop = 0, net_wm_pid = 0;
    };

private:
    X11OverlayDesktop(xcb_connection_t* connection, std::uint32_t root, ScreenRect screen, Atoms atoms,
                      std::optional<std::uint8_t> randr_opcode, std::optional<std::uint8_t> client_ids_opcode);

    std::vector<ScreenRect> monitors();

    xcb_connection_t* connection_;
    std::uint32_t root_;
    ScreenRect screen_;
    Atoms atoms_;
    std::optional<std::uint8_t> randr_opcode_;  // present when RandR 1.5 monitors can be asked
    std::optional<std::uint8_t> client_ids_opcode_;  // present when X-Resource 1.2 client ids can be asked
    std::uint32_t followed_[2] = {0, 0};
    // The client area the last look read, which the monitor question uses again.
    std::uint32_t last_client_window_ = 0;
    ScreenRect last_client_;
};

// The connector the overlay's events thread is started with.
OverlayDesktopConnector x11_overlay_desktop_connector();

}  // namespace quorvalen
