#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/testing/test_shell.hpp"
#include "voice_overlay/events_queue.hpp"
#include "voice_overlay/overlay_port.hpp"

namespace quorvalen::testing {

// The test shell's main-thread queue as the UI queue (drained with run_pending); the thread that
// made the port is the UI thread, where hand-overs run at once. Posts to the events thread reach
// the real queue unless told to fail.
class FakeOverlayPort final : public OverlayPort {
public:
    explicit FakeOverlayPort(TestShell& shell) : shell_(shell) {}

    bool run_on_ui_thread(std::function<void()> work) override {
        if (std::this_thread::get_id() != ui_thread_) return shell_.run_on_main_thread(std::move(work));
        if (loop_ended_) return false;
        work();
        return true;
    }
    // From here every hand-over fails, as after the event loop has ended.
    void end_loop() {
        loop_ended_ = true;
        shell_.begin_exit();
    }
    void hide_window() override { ++hides; }
    bool post_to_events_thread(EventsQueue& queue, EventsMessage message) override {
        {
            std::lock_guard lock(mutex_);
            posts_.push_back(message);
        }
        return !fail_posts && queue.post();
    }
    void show_overlay(OverlayNativeState& state) override {
        ++placements;
        if (placement) placement(state);
    }

    std::vector<EventsMessage> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }

    std::atomic<bool> fail_posts{false};
    std::atomic<int> hides{0};
    std::atomic<int> placements{0};
    // Runs inside show_overlay, on the UI thread.
    std::function<void(OverlayNativeState&)> placement;

private:
    TestShell& shell_;
    std::atomic<bool> loop_ended_{false};
    const std::thread::id ui_thread_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<EventsMessage> posts_;
};

}  // namespace quorvalen::testing
