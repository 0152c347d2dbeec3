#include "support/clock.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(Clock, ConvertsRealtimeReadings) {
    EXPECT_EQ(unix_ms_from_timespec({0, 0}), 0u);
    EXPECT_EQ(unix_ms_from_timespec({1, 999'999'999}), 1999u);
    EXPECT_EQ(unix_ms_from_timespec({-1, 999'000'000}).error(), kClockBeforeEpochText);
    // 2^64 ms is about 1.8e16 s; time_t can hold more, so the overflow text is reachable.
    EXPECT_EQ(unix_ms_from_timespec({18'446'744'073'709'551, 615'000'000}), UINT64_MAX);
    EXPECT_EQ(unix_ms_from_timespec({18'446'744'073'709'552, 0}).error(), kClockOverflowText);
    EXPECT_GT(*current_time_ms(), 1'700'000'000'000u);
}

}  // namespace
}  // namespace quorvalen
