// Closures handed to the GTK main loop from worker threads: a post never waits for the loop, and
// once the exit has begun a post fails and what is still queued is destroyed unrun, releasing
// whatever it holds.
#include "shell/gtk/main_thread_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace quorvalen::gtk {
namespace {

void run_pending_main_context_work() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainThreadQueue, APostFromAWorkerReturnsAtOnceAndRunsOnTheMainLoopInOrder) {
    MainThreadQueue queue;
    std::vector<int> ran;
    std::atomic<bool> posted{false};
    // The loop is not running while the worker posts: a blocking post would never return.
    std::thread worker([&] {
        EXPECT_FALSE(queue.on_main_thread());
        EXPECT_TRUE(queue.post([&] { ran.push_back(1); }));
        EXPECT_TRUE(queue.post([&] { ran.push_back(2); }));
        posted = true;
    });
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(ran.empty());
    run_pending_main_context_work();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MainThreadQueue, AfterTheExitBeganPostsFailAndQueuedClosuresAreReleasedUnrun) {
    MainThreadQueue queue;
    auto snapshot = std::make_shared<int>(7);
    bool ran = false;
    ASSERT_TRUE(queue.post([&ran, snapshot] { ran = true; }));
    EXPECT_EQ(snapshot.use_count(), 2);

    queue.close();
    EXPECT_EQ(snapshot.use_count(), 1);
    auto late = std::make_shared<int>(8);
    EXPECT_FALSE(queue.post([&ran, late] { ran = true; }));
    EXPECT_EQ(late.use_count(), 1);

    run_pending_main_context_work();
    EXPECT_FALSE(ran);
}

TEST(MainThreadQueue, AClosureDestroyedAtTheExitMayTryToPostAgainWithoutDeadlock) {
    MainThreadQueue queue;
    bool reposted = true;
    struct PostsOnDestruction {
        MainThreadQueue* queue = nullptr;
        bool* reposted = nullptr;
        ~PostsOnDestruction() {
            if (queue) *reposted = queue->post([] {});
        }
    };
    auto guard = std::make_shared<PostsOnDestruction>();
    guard->queue = &queue;
    guard->reposted = &reposted;
    ASSERT_TRUE(queue.post([guard] {}));
    guard.reset();
    queue.close();
    EXPECT_FALSE(reposted);
    run_pending_main_context_work();
}

TEST(CallOnMainThread, AnExitBeforeTheAnswerFailsTheWaitingCallerInsteadOfHangingIt) {
    MainThreadQueue queue;
    std::optional<Result<int>> answer;
    bool ran = false;
    std::thread caller([&] {
        answer = call_on_main_thread<int>(queue, [&]() -> Result<int> {
            ran = true;
            return 5;
        });
    });
    // The closure is queued once its idle source is pending; the loop then ends without it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue.close();
    caller.join();
    run_pending_main_context_work();
    EXPECT_FALSE(ran);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "The application is shutting down.");
}

}  // namespace
}  // namespace quorvalen::gtk
