#include "platform/default_app_launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace quorvalen {
namespace {

using namespace std::chrono_literals;

// Runs this thread's loop until `ready` holds, or a limit that only keeps a broken test from hanging.
template <class Ready>
void iterate_until(Ready ready) {
    const auto start = std::chrono::steady_clock::now();
    while (!ready() && std::chrono::steady_clock::now() - start < 20s) g_main_context_iteration(nullptr, FALSE);
}

TEST(LaunchOffThread, ALaunchThatHangsLeavesTheCallingLoopRunningAndAnswersOnIt) {
    for (const bool fails : {false, true}) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> launching{false};
        std::thread::id launched_on;
        std::thread::id answered_on;
        std::optional<Status> status;
        launch_off_thread(
            [&]() -> Status {
                launched_on = std::this_thread::get_id();
                launching = true;
                (void)released.wait_for(20s);
                if (fails) return fail("Could not open https://example.org/");
                return {};
            },
            [&](Status done) {
                answered_on = std::this_thread::get_id();
                status = std::move(done);
            });
        // While the launch waits, this thread's loop still runs other work.
        bool other_work = false;
        g_idle_add(
            [](gpointer ran) -> gboolean {
                *static_cast<bool*>(ran) = true;
                return G_SOURCE_REMOVE;
            },
            &other_work);
        iterate_until([&] { return other_work && launching; });
        EXPECT_TRUE(other_work);
        EXPECT_TRUE(launching);
        EXPECT_FALSE(status);
        release.set_value();
        iterate_until([&] { return status.has_value(); });
        ASSERT_TRUE(status);
        EXPECT_EQ(status->has_value(), !fails);
        if (fails) {
            EXPECT_EQ(status->error(), "Could not open https://example.org/");
        }
        EXPECT_NE(launched_on, std::this_thread::get_id());
        EXPECT_EQ(answered_on, std::this_thread::get_id());
    }
}

}  // namespace
}  // namespace quorvalen
