#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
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

// The message a refused future holds, or what happened instead.
template <class T>
std::string refusal_of(std::future<T>& future) {
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return "not ready";
    try {
        future.get();
        return "a result";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(TaskRuntime, AfterShutdownEveryKindOfWorkIsRefusedAndNeverRuns) {
    TaskRuntime runtime;
    runtime.shutdown();
    std::atomic<int> ran{0};
    EXPECT_FALSE(runtime.spawn([&] { ++ran; }));
    auto value = runtime.spawn_blocking([&] { return ++ran; });
    EXPECT_EQ(refusal_of(value), "runtime is shutting down");
    auto nothing = runtime.spawn_blocking([&] { ++ran; });
    EXPECT_EQ(refusal_of(nothing), "runtime is shutting down");
    // A second shutdown (the destructor's) finds nothing left to do.
    runtime.shutdown();
    EXPECT_EQ(ran.load(), 0);

    GrowingPool pool("refusing", 2);
    pool.shutdown();
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace quorvalen
