#pragma once
#include <cstdint>
#include <optional>

#include "support/screen_rect.hpp"

namespace quorvalen {

// What the foreground tracker asks of the desktop, on the overlay events thread only. Windows are
// X window ids, 0 for none. A question that fails answers as the negative case.
class ForegroundProbe {
public:
    virtual ~ForegroundProbe() = default;

    // The active window; 0 when there is none or it cannot be read.
    virtual std::uint64_t foreground_window() = 0;
    // A top-level client window that the window manager manages.
    virtual bool is_top_level(std::uint64_t window) = 0;
    virtual bool is_visible(std::uint64_t window) = 0;
    virtual bool is_iconic(std::uint64_t window) = 0;
    // On another desktop than the current one; none when the question fails.
    virtual std::optional<bool> is_cloaked(std::uint64_t window) = 0;
    // The process that owns the window; none when the window names none.
    virtual std::optional<std::uint32_t> process_id(std::uint64_t window) = 0;
    // The client area in root coordinates.
    virtual std::optional<ScreenRect> client_area(std::uint64_t window) = 0;
    // The monitor the window is on, as a whole (not its work area); none when it is on none.
    virtual std::optional<ScreenRect> monitor_area(std::uint64_t window) = 0;
};

}  // namespace quorvalen
