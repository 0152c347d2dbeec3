#include "platform/command_line_turns.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvalen {
namespace {

TEST(CommandLineTurns, ProcessesWithoutATurnComeFirstThenTheOneWhoseLastFullTurnLiesFurthestBack) {
    CommandLineTurns turns;
    const std::vector<std::uint32_t> running{10, 20, 30, 40};
    turns.begin_pass(running);
    turns.remember(10, {.start_ticks = 1, .last_full_turn = 1});
    turns.remember(20, {.start_ticks = 1, .last_full_turn = 0});
    turns.begin_pass(running);
    turns.remember(30, {.start_ticks = 1, .last_full_turn = 2});

    std::vector<std::uint32_t> order = running;
    turns.sort_by_turn(order);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{20, 40, 10, 30}));
    ASSERT_NE(turns.find(10, 1), nullptr);
    // Its id now names another process.
    EXPECT_EQ(turns.find(10, 2), nullptr);
}

TEST(CommandLineTurns, OnlyRunningProcessesAreRememberedAndNoMoreThanTheBound) {
    CommandLineTurns turns;
    std::vector<std::uint32_t> running(kMaxRememberedProcesses + 10);
    std::iota(running.begin(), running.end(), 1u);
    turns.begin_pass(running);
    for (const auto id : running) turns.remember(id, {.start_ticks = 7, .last_full_turn = 1});
    EXPECT_NE(turns.find(kMaxRememberedProcesses, 7), nullptr);
    EXPECT_EQ(turns.find(kMaxRememberedProcesses + 1, 7), nullptr);

    // Those that ended are forgotten, which makes room for others.
    turns.begin_pass(std::vector<std::uint32_t>(running.begin() + 5, running.end()));
    EXPECT_EQ(turns.find(1, 7), nullptr);
    turns.remember(kMaxRememberedProcesses + 1, {.start_ticks = 7, .last_full_turn = 2});
    EXPECT_NE(turns.find(kMaxRememberedProcesses + 1, 7), nullptr);
}

}  // namespace
}  // namespace quorvalen
