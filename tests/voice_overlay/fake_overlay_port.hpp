#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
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
    bool queue_on_ui_thread(std::function<void()> work) override {
        if (loop_ended_) return false;
        return shell_.run_on_main_thread(std::move(work));
    }
    // From here every hand-over fails, as after the event loop has ended.
    void end_loop() {
        loop_ended_ = true;
        shell_.begin_exit();
    }
    void hide_window() override {
        ++hides;
        // As the shell's window does: a hide from another thread reaches the UI thread in turn.
        if (!log_ui_order) return;
        if (std::this_thread::get_id() == ui_thread_) return note("hide");
        shell_.run_on_main_thread([this] { note("hide"); });
    }
    bool post_to_events_thread(EventsQueue& queue, EventsMessage message) override {
        {
            std::lock_guard lock(mutex_);
            posts_.push_back(message);
        }
        return !fail_posts && queue.post();
    }
    void show_overlay(OverlayNativeState& state) override {
        ++placements;
        if (log_ui_order) note("place");
        if (placement) placement(state);
    }

    std::vector<EventsMessage> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    // With log_ui_order set: hides and placements in the order the UI thread met them.
    std::vector<std::string> ui_order() const {
        std::lock_guard lock(mutex_);
        return ui_order_;
    }

    std::atomic<bool> fail_posts{false};
    std::atomic<bool> log_ui_order{false};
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
    std::vector<std::string> ui_order_;

    void note(std::string what) {
        std::lock_guard lock(mutex_);
        ui_order_.push_back(std::move(what));
    }
};

}  // namespace quorvalen::testing
