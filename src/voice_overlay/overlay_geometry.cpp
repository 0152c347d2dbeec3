#include "voice_overlay/overlay_geometry.hpp"

#include <algorithm>

namespace quorvalen {
namespace {

std::optional<std::int32_t> checked_add(std::int32_t a, std::int32_t b) {
    std::int32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::int32_t> checked_sub(std::int32_t a, std::int32_t b) {
    std::int32_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
    return difference;
}

}  // namespace

std::optional<ScreenRect> visible_target_area(ScreenRect client, ScreenRect monitor) {
    const auto client_right = checked_add(client.x, client.width);
    const auto client_bottom = checked_add(client.y, client.height);
    const auto monitor_right = checked_add(monitor.x, monitor.width);
    const auto monitor_bottom = checked_add(monitor.y, monitor.height);
    if (!client_right || !client_bottom || !monitor_right || !monitor_bottom) return std::nullopt;
    const std::int32_t left = std::max(client.x, monitor.x);
    const std::int32_t right = std::min(*client_right, *monitor_right);
    const std::int32_t top = std::max(client.y, monitor.y);
    const std::int32_t bottom = std::min(*client_bottom, *monitor_bottom);
    const auto width = checked_sub(right, left);
    const auto height = checked_sub(bottom, top);
    if (!width || !height) return std::nullopt;
    if (*width < kMinTargetSide || *height < kMinTargetSide) return std::nullopt;
    return ScreenRect{left, top, *width, *height};
}

}  // namespace quorvalen
