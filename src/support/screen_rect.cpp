#include "support/screen_rect.hpp"

#include <algorithm>

namespace quorvalen {
namespace {

// In 64 bits, which no pair of 32-bit rectangles overflows.
std::int64_t shared_area(ScreenRect a, ScreenRect b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

}  // namespace

std::optional<ScreenRect> monitor_for_window(ScreenRect window, std::span<const ScreenRect> monitors) {
    std::optional<ScreenRect> best;
    std::int64_t best_area = 0;
    for (const auto& monitor : monitors) {
        const auto area = shared_area(window, monitor);
        if (area > best_area) {
            best = monitor;
            best_area = area;
        }
    }
    return best;
}

}  // namespace quorvalen
