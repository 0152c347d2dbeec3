#include "support/cancel_flag.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace quorvalen {
namespace {

TEST(CancelFlag, RaiseWakesEveryLiveRegistrationOnce) {
    CancelFlag flag;
    int first = 0, second = 0, ended = 0;
    const CancelFlag::WakeOnRaise a(&flag, [&] { ++first; });
    std::optional<CancelFlag::WakeOnRaise> gone;
    gone.emplace(&flag, [&] { ++ended; });
    const CancelFlag::WakeOnRaise b(&flag, [&] { ++second; });
    gone.reset();
    EXPECT_FALSE(flag.raised());
    std::thread([&] { flag.raise(); }).join();
    EXPECT_TRUE(flag.raised());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(ended, 0);
}

TEST(CancelFlag, ARegistrationAfterTheRaiseWakesAtOnce) {
    CancelFlag flag;
    flag.raise();
    int woken = 0;
    const CancelFlag::WakeOnRaise late(&flag, [&] { ++woken; });
    EXPECT_EQ(woken, 1);
    // Without a flag there is nothing to wake.
    const CancelFlag::WakeOnRaise none(nullptr, [&] { ++woken; });
    EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace quorvalen
