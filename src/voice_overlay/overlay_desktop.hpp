#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "voice_overlay/foreground_probe.hpp"

namespace quorvalen {

// What the desktop reports to the overlay's events thread.
enum class DesktopEventKind : std::uint8_t {
    ActiveWindowChanged,  // the root's active window property changed
    DesktopSwitched,      // the current desktop changed
    WindowMoved,          // moved or resized, as the server or the window manager reports it
    WindowShown,
    WindowHidden,
    WindowDestroyed,
    WindowStateChanged,  // minimised, restored, moved to another desktop
};

struct DesktopEvent {
    DesktopEventKind kind;
    std::uint64_t window = 0;  // the root's events name no window

    bool operator==(const DesktopEvent&) const = default;
};

// The events thread's own connection to the desktop: the foreground questions, and the events of
// the root window and of the windows it follows. Used on that thread only.
class OverlayDesktop : public ForegroundProbe {
public:
    // The descriptor that turns readable when events arrive.
    virtual int fd() const = 0;
    // Appends every event that has arrived, in order, without waiting; false once the connection
    // has broken.
    virtual bool read_events(std::vector<DesktopEvent>& out) = 0;
    // From now on reports the window events of these windows (0 for none) and of no others.
    virtual void follow_windows(std::uint64_t tracked, std::uint64_t active) = 0;
};

// Connects and subscribes to the root window's changes; null when either fails.
using OverlayDesktopConnector = std::function<std::unique_ptr<OverlayDesktop>()>;

}  // namespace quorvalen
