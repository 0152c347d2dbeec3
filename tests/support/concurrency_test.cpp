#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/channel.hpp"
#include "support/task_runtime.hpp"

namespace quorvalen {
namespace {

TEST(BoundedChannel, TrySendFailsAtOnceWhenFullOrClosed) {
    BoundedChannel<int> channel(2);
    EXPECT_FALSE(channel.try_send(1));
    EXPECT_FALSE(channel.try_send(2));
    EXPECT_EQ(channel.try_send(3), SendError::Full);
    EXPECT_EQ(channel.recv(), 1);
    EXPECT_FALSE(channel.try_send(3));
    channel.close();
    EXPECT_EQ(channel.try_send(4), SendError::Closed);
    EXPECT_EQ(channel.recv(), 2);  // drained after close
    EXPECT_EQ(channel.recv(), 3);
    EXPECT_EQ(channel.recv(), std::nullopt);
    EXPECT_EQ(channel.recv_for(std::chrono::milliseconds(1)), std::nullopt);
}

TEST(ReplySlot, DeliversOnceOrReportsAbandonment) {
    ReplySlot<std::string> slot;
    auto sender = slot.sender();
    std::thread([s = std::move(sender)]() mutable {
        EXPECT_TRUE(s.send("answer"));
        EXPECT_FALSE(s.send("again"));
    }).join();
    EXPECT_EQ(slot.wait(), "answer");

    ReplySlot<int> dropped;
    { auto unused = dropped.sender(); }
    EXPECT_EQ(dropped.wait(), std::nullopt);
}

TEST(TaskRuntime, TasksWaitingOnBlockingWorkDoNotStarve) {
    TaskRuntime runtime;
    constexpr int kTasks = 100;
    std::atomic<int> done{0};
    BoundedChannel<int> gate(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        runtime.spawn([&] {
            // Every task waits on blocking work that itself waits until all tasks have started.
            auto work = runtime.spawn_blocking([&] { return gate.recv().value_or(-1); });
            EXPECT_GE(work.get(), 0);
            ++done;
        });
    }
    for (int i = 0; i < kTasks; ++i) ASSERT_FALSE(gate.try_send(i));
    runtime.shutdown();
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_FALSE(runtime.spawn([] {}));
}

}  // namespace
}  // namespace quorvalen
