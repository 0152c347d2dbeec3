#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "fakes/fake_clock.hpp"
#include "support/channel.hpp"

namespace quorvalen {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;

// Runs `receive` on a thread of its own; the test waits for its answer at most 10 s of real time.
template <class F>
auto on_thread(F receive) {
    return std::async(std::launch::async, std::move(receive));
}

template <class Future>
bool finishes(Future& future) {
    return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(WorkerChannel, FullAndClosedChannelsHandTheItemBack) {
    auto channel = bounded_channel<std::unique_ptr<int>>(2);
    ASSERT_TRUE(channel.sender.try_send(std::make_unique<int>(1)));
    ASSERT_TRUE(channel.sender.try_send(std::make_unique<int>(2)));
    auto full = channel.sender.try_send(std::make_unique<int>(3));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().reason, SendError::Full);
    EXPECT_EQ(*full.error().item, 3);

    EXPECT_EQ(**channel.receiver.recv(), 1);
    ASSERT_TRUE(channel.sender.try_send(std::move(full.error().item)));

    { auto gone = std::move(channel.receiver); }
    auto closed = channel.sender.try_send(std::make_unique<int>(4));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().reason, SendError::Closed);
    EXPECT_EQ(*closed.error().item, 4);
}

TEST(WorkerChannel, TheLastSenderGoneReportsClosedAfterTheQueuedItems) {
    auto clock = std::make_shared<FakeClock>();
    auto channel = bounded_channel<int>(4, clock);
    auto second = std::make_unique<ChannelSender<int>>(channel.sender);
    ASSERT_TRUE(second->try_send(7));
    { auto first = std::move(channel.sender); }
    EXPECT_EQ(channel.receiver.recv_until(clock->now()), 7);
    EXPECT_EQ(channel.receiver.recv_until(clock->now()), std::unexpected(RecvEnd::Timeout));

    // A receiver parked in a wait learns of it at once.
    auto waiting = on_thread([&] { return channel.receiver.recv_until(clock->now() + std::chrono::hours(1)); });
    ASSERT_TRUE(clock->await_parked(1));
    second.reset();
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(RecvEnd::Closed));
    EXPECT_EQ(channel.receiver.recv(), std::nullopt);
}

TEST(WorkerChannel, QueuedReplySlotsReadClosedOnceTheReceiverIsGone) {
    auto channel = bounded_channel<ReplySlot<int>::Sender>(2);
    ReplySlot<int> reply;
    ASSERT_TRUE(channel.sender.try_send(reply.sender()));
    { auto gone = std::move(channel.receiver); }
    EXPECT_EQ(reply.wait(), std::nullopt);
}

TEST(WorkerChannel, AReceiverReplacedByAnotherEndsItsChannel) {
    auto first = bounded_channel<ReplySlot<int>::Sender>(2);
    ReplySlot<int> queued;
    ASSERT_TRUE(first.sender.try_send(queued.sender()));

    auto second = bounded_channel<ReplySlot<int>::Sender>(2);
    first.receiver = std::move(second.receiver);

    ReplySlot<int> late;
    auto refused = first.sender.try_send(late.sender());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Closed);
    EXPECT_EQ(queued.wait(), std::nullopt);
    ReplySlot<int> kept;
    EXPECT_TRUE(second.sender.try_send(kept.sender()));
}

TEST(WorkerChannel, AWaitEndsAtItsDeadlineOrWithAnItemAndAPassedDeadlineNeverBlocks) {
    auto clock = std::make_shared<FakeClock>();
    auto channel = bounded_channel<int>(2, clock);
    const auto start = clock->now();
    EXPECT_EQ(channel.receiver.recv_until(start - milliseconds(1)), std::unexpected(RecvEnd::Timeout));
    EXPECT_EQ(channel.receiver.recv_until(start), std::unexpected(RecvEnd::Timeout));
    ASSERT_TRUE(channel.sender.try_send(1));
    EXPECT_EQ(channel.receiver.recv_until(start - milliseconds(1)), 1);
    EXPECT_EQ(clock->parked(), 0u);

    auto waiting = on_thread([&] { return channel.receiver.recv_until(start + milliseconds(15000)); });
    ASSERT_TRUE(clock->await_parked(1));
    clock->advance(milliseconds(14999));
    ASSERT_TRUE(clock->await_parked(1));
    clock->advance(milliseconds(1));
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(RecvEnd::Timeout));

    waiting = on_thread([&] { return channel.receiver.recv_until(clock->now() + milliseconds(15000)); });
    ASSERT_TRUE(clock->await_parked(1));
    ASSERT_TRUE(channel.sender.try_send(2));
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), 2);
}

TEST(WorkerChannel, AWakeEndsTheWaitUnderWayOrTheNextOneAsATimeout) {
    auto clock = std::make_shared<FakeClock>();
    auto channel = bounded_channel<int>(2, clock);
    const auto far = [&] { return clock->now() + std::chrono::hours(1); };

    auto waiting = on_thread([&] { return channel.receiver.recv_until(far()); });
    ASSERT_TRUE(clock->await_parked(1));
    channel.sender.wake();
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(RecvEnd::Timeout));

    // Woken before the wait began: the wait returns at once.
    channel.sender.wake();
    waiting = on_thread([&] { return channel.receiver.recv_until(far()); });
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(RecvEnd::Timeout));

    // A wait that returned an item used the wake up as well; the next one blocks again.
    channel.sender.wake();
    ASSERT_TRUE(channel.sender.try_send(3));
    EXPECT_EQ(channel.receiver.recv_until(far()), 3);
    waiting = on_thread([&] { return channel.receiver.recv_until(clock->now() + milliseconds(10)); });
    ASSERT_TRUE(clock->await_parked(1));
    clock->advance(milliseconds(10));
    ASSERT_TRUE(finishes(waiting));
    EXPECT_EQ(waiting.get(), std::unexpected(RecvEnd::Timeout));
}

TEST(WorkerChannel, FakeClockSleepsUntilAdvancedPastTheirEnd) {
    FakeClock clock;
    auto sleeping = on_thread([&] { clock.sleep_for(milliseconds(10)); });
    ASSERT_TRUE(clock.await_parked(1));
    clock.advance(milliseconds(9));
    EXPECT_EQ(clock.parked(), 1u);
    clock.advance(milliseconds(1));
    ASSERT_TRUE(finishes(sleeping));
    EXPECT_EQ(clock.parked(), 0u);
}

}  // namespace
}  // namespace quorvalen
