#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

#include "support/result.hpp"

namespace quorvalen {

inline constexpr const char* kClockBeforeEpochText = "second time provided was later than self";
inline constexpr const char* kClockOverflowText = "Current time does not fit in a 64-bit millisecond value.";

// Wall-clock time as unsigned milliseconds since the Unix epoch.
Result<std::uint64_t> current_time_ms();

// One reading of the realtime clock; injectable where a test must set the wall clock (before 1970
// included).
using RealtimeClock = std::function<std::timespec()>;
std::timespec read_realtime_clock();

// The conversion behind current_time_ms, for any reading of the realtime clock.
Result<std::uint64_t> unix_ms_from_timespec(const std::timespec& reading);

// Blocks the calling thread; injectable so that waiting code is tested without real sleeps.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
Sleeper real_sleeper();

}  // namespace quorvalen
