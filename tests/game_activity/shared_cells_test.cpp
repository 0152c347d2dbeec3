#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "game_activity/shared_cells.hpp"

namespace quorvalen::game_activity {
namespace {

TEST(WorkerChannel, GenerationStepClearsTheWatchBitAndAddsTwoWrapping) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 2}, {1, 2}, {2, 4}, {7, 8}, {kMax - 1, 0}, {kMax, 0}, {kMax - 2, kMax - 1}};
    for (const auto& [before, after] : cases) {
        RunningWatchCell cell;
        cell.value = before;
        EXPECT_EQ(apply_generation_step(cell), after) << before;
        EXPECT_EQ(cell.value.load(), after) << before;
    }
}

TEST(WorkerChannel, GenerationStepsOnManyThreadsLoseNoStepAndNoWatchSwitch) {
    RunningWatchCell cell;
    cell.value = 1;
    constexpr int kThreads = 4;
    constexpr int kSteps = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kSteps; ++i) apply_generation_step(cell);
        });
    }
    // The detector's side: set bit 0 only while the generation it saw still holds.
    threads.emplace_back([&] {
        for (int i = 0; i < kSteps; ++i) {
            std::uint64_t seen = cell.value.load() & ~kRunningWatchBit;
            cell.value.compare_exchange_strong(seen, seen | kRunningWatchBit);
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(cell.value.load() & ~kRunningWatchBit, 2u * kThreads * kSteps);
}

}  // namespace
}  // namespace quorvalen::game_activity
