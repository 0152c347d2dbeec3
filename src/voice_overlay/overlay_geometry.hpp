#pragma once
#include <cstdint>
#include <optional>

#include "support/screen_rect.hpp"

namespace quorvalen {

// The smallest game area the overlay covers, in either direction.
inline constexpr std::int32_t kMinTargetSide = 32;

// The part of the client area that lies on the monitor, computed in 32-bit ints; none when any
// step would overflow or the part is smaller than kMinTargetSide in either direction.
std::optional<ScreenRect> visible_target_area(ScreenRect client, ScreenRect monitor);

}  // namespace quorvalen
