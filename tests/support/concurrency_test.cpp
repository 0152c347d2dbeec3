#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/channel.hpp"
#include "support/task_runtime.hpp"

namespace quorvalen {
namespace {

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
    auto gate = bounded_channel<int>(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        runtime.spawn([&] {
            // Every task waits on blocking work that itself waits until all tasks have started.
            auto work = runtime.spawn_blocking([&] { return gate.receiver.recv().value_or(-1); });
            EXPECT_GE(work.get(), 0);
            ++done;
        });
    }
    for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(gate.sender.try_send(i));
    runtime.shutdown();
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_FALSE(runtime.spawn([] {}));
}

}  // namespace
}  // namespace quorvalen
