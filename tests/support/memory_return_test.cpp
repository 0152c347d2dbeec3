#include "support/memory_return.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for the count to reach `at_least`.
bool reaches(const std::atomic<int>& count, int at_least) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count.load() < at_least) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(MemoryReturn, ValuesFreedInABurstGiveTheMemoryBackOnceAfterTheBurst) {
    std::atomic<int> given_back{0};
    MemoryReturn memory([&] { ++given_back; }, 1s, std::chrono::hours(1));
    for (int i = 0; i < 40; ++i) memory.large_value_freed();
    EXPECT_EQ(given_back.load(), 0) << "not while values keep being freed";
    ASSERT_TRUE(reaches(given_back, 1));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(given_back.load(), 1);

    // The next burst gives it back once more.
    for (int i = 0; i < 40; ++i) memory.large_value_freed();
    ASSERT_TRUE(reaches(given_back, 2));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(given_back.load(), 2);
}

TEST(MemoryReturn, ValuesFreedWithoutAPauseStillGiveTheMemoryBackOnceInAWhile) {
    std::atomic<int> given_back{0};
    MemoryReturn memory([&] { ++given_back; }, std::chrono::hours(1), 200ms);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (given_back.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        memory.large_value_freed();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(given_back.load(), 2);
}

TEST(MemoryReturn, NothingGoesBackUntilAValueIsFreedAndTheEndDropsAReturnStillDue) {
    std::atomic<int> given_back{0};
    {
        MemoryReturn memory([&] { ++given_back; }, std::chrono::hours(1), std::chrono::hours(1));
        std::this_thread::sleep_for(50ms);
        memory.large_value_freed();
    }
    EXPECT_EQ(given_back.load(), 0);
}

}  // namespace
}  // namespace quorvalen
