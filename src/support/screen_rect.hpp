#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace quorvalen {

// A rectangle in root-window (screen) coordinates, as the X server reports them; no scaling.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// Of the monitors, the one that shares the largest area with the window (the first of equals);
// none when the window meets none of them.
std::optional<ScreenRect> monitor_for_window(ScreenRect window, std::span<const ScreenRect> monitors);

}  // namespace quorvalen
