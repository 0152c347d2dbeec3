#include "shell/plugins/image/page_images.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

#include "shell/plugins/image/image_texts.hpp"

namespace quorvalen {
namespace {

// An image whose last owner notes whether it let go on the thread that keeps images: a real image
// gives its bytes back to the page images there, whose lock that thread may hold already.
struct NotedImage final : Resource {
    const std::atomic<std::thread::id>* keeper = nullptr;
    std::atomic<bool>* ended_while_kept = nullptr;
    ~NotedImage() override {
        if (std::this_thread::get_id() == keeper->load()) ended_while_kept->store(true);
    }
};

// Keeps the calling thread on one processor until it goes; two threads kept there take turns where
// the scheduler stops them, so each runs in the middle of whatever the other was doing.
class OnOneProcessor {
public:
    explicit OnOneProcessor(int cpu) {
        saved_ok_ = pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~OnOneProcessor() {
        if (saved_ok_) (void)pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t saved_{};
    bool saved_ok_ = false;
};

TEST(PageImages, AnImageThePageClosesWhileAnotherIsKeptEndsOnTheClosingThread) {
    const auto table = std::make_shared<ResourceTable>();
    const auto images = std::make_shared<PageImages>(table);
    std::atomic<std::thread::id> keeper{};
    std::atomic<bool> ended_while_kept{false};
    std::atomic<std::uint32_t> last_rid{0};
    std::atomic<bool> done{false};
    const int cpu = std::max(0, sched_getcpu());
    // Each keep looks through the few hundred images the page holds, while the page closes the
    // oldest of them on the other thread.
    std::thread keeping([&] {
        OnOneProcessor here(cpu);
        keeper = std::this_thread::get_id();
        // The bytes of the latest images, which keep the page's entry and its list of images.
        std::deque<ImageBytes> counted;
        for (int i = 0; i < 20000 && !ended_while_kept; ++i) {
            auto bytes = images->reserve("main", 1);
            if (!bytes) break;
            auto image = std::make_shared<NotedImage>();
            image->keeper = &keeper;
            image->ended_while_kept = &ended_while_kept;
            const auto rid = images->keep(std::move(image), *bytes);
            if (!rid) break;
            last_rid = *rid;
            counted.push_back(std::move(*bytes));
            if (counted.size() > 1000) counted.pop_front();
        }
        done = true;
    });
    {
        OnOneProcessor here(cpu);
        std::uint32_t closed = 0;
        while (!done) {
            while (closed + 300 < last_rid.load()) (void)table->close(++closed);
            std::this_thread::yield();
        }
    }
    keeping.join();
    EXPECT_EQ(last_rid.load(), 20000u) << "keeping stopped early";
    EXPECT_FALSE(ended_while_kept) << "the keeping thread became the last owner of a closed image";
}

TEST(PageImages, ARefusedClaimLeavesNoEntryBehind) {
    const auto images = std::make_shared<PageImages>(std::make_shared<ResourceTable>(), 1000, 2);
    EXPECT_EQ(images->reserve("popup", 1001).error(), page_image_bytes_text(1000));
    EXPECT_EQ(images->pages(), 0u);
    {
        auto first = images->reserve("main", 10);
        auto second = images->reserve("main", 10);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(images->reserve("main", 10).error(), page_images_count_text(2));
        EXPECT_EQ(images->pages(), 1u);
        EXPECT_EQ(images->held("main"), std::make_pair(std::size_t{20}, std::size_t{2}));
    }
    EXPECT_EQ(images->pages(), 0u);
}

}  // namespace
}  // namespace quorvalen
