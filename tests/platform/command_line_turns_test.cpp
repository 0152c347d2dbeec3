#include "platform/command_line_turns.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quorvalen {
namespace {

TEST(CommandLineTurns, ProcessesWithoutATurnComeFirstThenTheOneWhoseLastFullTurnLiesFurthestBack) {
    CommandLineTurns turns;
    const std::vector<std::uint32_t> running{10, 20, 30, 40};
    turns.begin_pass(running);
    turns.remember(10, {.start_ticks = 1, .last_full_turn = 1, .last_turn = 1});
    turns.remember(20, {.start_ticks = 1, .last_full_turn = 0, .last_turn = 1});
    turns.begin_pass(running);
    turns.remember(30, {.start_ticks = 1, .last_full_turn = 2, .last_turn = 2});

    std::vector<std::uint32_t> order = running;
    turns.sort_by_turn(order);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{40, 20, 10, 30}));
    ASSERT_NE(turns.find(10, 1), nullptr);
    // Its id now names another process.
    EXPECT_EQ(turns.find(10, 2), nullptr);
}

// A process cut short in every pass keeps its place before those that had full turns, but not
// before one that never had a turn, whatever their ids.
TEST(CommandLineTurns, AProcessCutShortComesAfterOneThatNeverHadATurn) {
    CommandLineTurns turns;
    const std::vector<std::uint32_t> running{10, 20, 30};
    turns.begin_pass(running);
    turns.remember(10, {.start_ticks = 1, .last_full_turn = 1, .last_turn = 1});
    turns.remember(20, {.start_ticks = 1, .last_full_turn = 0, .last_turn = 1});
    turns.begin_pass(running);
    turns.remember(20, {.start_ticks = 1, .last_full_turn = 0, .last_turn = 2});

    std::vector<std::uint32_t> order = running;
    turns.sort_by_turn(order);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{30, 20, 10}));
}

// Processes that never had a turn come oldest first in one pass and newest first in the next, so
// that neither those started before a game nor those started after it keep it from its turn.
TEST(CommandLineTurns, ProcessesWithoutATurnTakeTheirsFromBothEndsInTurn) {
    CommandLineTurns turns;
    const std::vector<std::uint32_t> running{10, 20, 30, 40};
    std::vector<std::vector<std::uint32_t>> orders;
    for (int pass = 1; pass <= 3; ++pass) {
        turns.begin_pass(running);
        std::vector<std::uint32_t> order = running;
        turns.sort_by_turn(order);
        orders.push_back(order);
    }
    EXPECT_EQ(orders[0], (std::vector<std::uint32_t>{10, 20, 30, 40}));
    EXPECT_EQ(orders[1], (std::vector<std::uint32_t>{40, 30, 20, 10}));
    EXPECT_EQ(orders[2], (std::vector<std::uint32_t>{10, 20, 30, 40}));
}

TEST(CommandLineTurns, EveryRunningProcessHasItsRecordButOnlyTheBoundHoldResolvedPrograms) {
    CommandLineTurns turns;
    std::vector<std::uint32_t> running(kMaxRememberedProcesses + 10);
    std::iota(running.begin(), running.end(), 1u);
    turns.begin_pass(running);
    const ResolvedProgram program{.argv0 = "C:\\x.exe", .path = "/x.exe"};
    for (const auto id : running) turns.remember(id, {.start_ticks = 7, .last_full_turn = 1, .resolved = program});
    ASSERT_NE(turns.find(kMaxRememberedProcesses, 7), nullptr);
    EXPECT_TRUE(turns.find(kMaxRememberedProcesses, 7)->resolved);
    // Beyond the bound a process keeps its place in the rotation, without its program.
    ASSERT_NE(turns.find(kMaxRememberedProcesses + 1, 7), nullptr);
    EXPECT_FALSE(turns.find(kMaxRememberedProcesses + 1, 7)->resolved);

    // Those that ended are forgotten, which makes room for others' programs.
    turns.begin_pass(std::vector<std::uint32_t>(running.begin() + 5, running.end()));
    EXPECT_EQ(turns.find(1, 7), nullptr);
    turns.remember(kMaxRememberedProcesses + 1, {.start_ticks = 7, .last_full_turn = 2, .resolved = program});
    EXPECT_TRUE(turns.find(kMaxRememberedProcesses + 1, 7)->resolved);
}

// Which turns send a process behind the others, and which let it keep its place.
TEST(CommandLineTurns, AFullTurnIsOneThatLeftTheProcessNothingMoreToAskOfTheNextPass) {
    struct Case {
        const char* what;
        TurnEnd end;
        bool full;
    };
    const Case cases[] = {
        {"nothing ran out", {}, true},
        {"nothing ran out, though the pass then ended", {.pass_ended = true}, true},
        {"a short share, or its half of the pass, ran out", {.ran_out = true}, false},
        {"a whole long share ran out", {.ran_out = true, .whole_share = true}, true},
        {"the pass ended on it after other turns", {.ran_out = true, .whole_share = true, .pass_ended = true}, false},
        {"the pass ended on it, which had the pass from its start",
         {.ran_out = true, .pass_ended = true, .opened_pass = true},
         true},
        {"a read of it was still out when its wait ended",
         {.ran_out = true, .pass_ended = true, .read_cut = true},
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_full_turn(c.end), c.full) << c.what;
}

}  // namespace
}  // namespace quorvalen
