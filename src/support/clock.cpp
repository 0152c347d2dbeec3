/*
 * Converts a realtime clock reading to unsigned milliseconds since 1970, refusing values that are
 * negative or too large, and supplies the real thread sleep as a callable.
 */
#include "support/clock.hpp"

#include <limits>
#include <thread>

namespace quorvalen {

Result<std::uint64_t> unix_ms_from_timespec(const std::timespec& reading) {
    // tv_nsec is always in [0, 1e9); a negative tv_sec is a clock before 1970.
    if (reading.tv_sec < 0) return fail(kClockBeforeEpochText);
    const auto seconds = static_cast<std::uint64_t>(reading.tv_sec);
    // Division drops the rest of a millisecond: 1'999'999 ns counts as 1.
    const auto sub_ms = static_cast<std::uint64_t>(reading.tv_nsec) / 1'000'000u;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Dividing the limit instead of multiplying seconds keeps the check itself from wrapping.
    if (seconds > (kMax - sub_ms) / 1000u) return fail(kClockOverflowText);
    return seconds * 1000u + sub_ms;
}

std::timespec read_realtime_clock() {
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

Result<std::uint64_t> current_time_ms() { return unix_ms_from_timespec(read_realtime_clock()); }

Sleeper real_sleeper() {
    return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

}  // namespace quorvalen
