#pragma once
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "voice_overlay/fake_foreground_probe.hpp"
#include "voice_overlay/overlay_desktop.hpp"

namespace quorvalen::testing {

// A desktop for the events thread: the test pushes events (the descriptor turns readable), can
// break the connection, and reads what the thread asked. The probe's answers are set before the
// thread starts or under lock().
class FakeOverlayDesktop final : public OverlayDesktop {
public:
    FakeOverlayDesktop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FakeOverlayDesktop() override { ::close(fd_); }

    template <class F>
    auto locked(F f) -> decltype(f()) {
        std::lock_guard lock(mutex_);
        return f();
    }

    std::uint64_t foreground_window() override {
        std::lock_guard lock(mutex_);
        ++looks_;
        return probe.foreground_window();
    }
    bool is_top_level(std::uint64_t w) override { return locked([&] { return probe.is_top_level(w); }); }
    bool is_visible(std::uint64_t w) override { return locked([&] { return probe.is_visible(w); }); }
    bool is_iconic(std::uint64_t w) override { return locked([&] { return probe.is_iconic(w); }); }
    std::optional<bool> is_cloaked(std::uint64_t w) override { return locked([&] { return probe.is_cloaked(w); }); }
    std::optional<std::uint32_t> process_id(std::uint64_t w) override {
        return locked([&] { return probe.process_id(w); });
    }
    std::optional<ScreenRect> client_area(std::uint64_t w) override {
        return locked([&] { return probe.client_area(w); });
    }
    std::optional<ScreenRect> monitor_area(std::uint64_t w) override {
        return locked([&] { return probe.monitor_area(w); });
    }

    int fd() const override { return fd_; }
    bool read_events(std::vector<DesktopEvent>& out) override {
        std::uint64_t count = 0;
        (void)::read(fd_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        return !broken_;
    }
    void follow_windows(std::uint64_t tracked, std::uint64_t active) override {
        std::lock_guard lock(mutex_);
        follows_.emplace_back(tracked, active);
    }

    void push(DesktopEvent event) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(event);
        }
        wake_reader();
    }
    void break_connection() {
        {
            std::lock_guard lock(mutex_);
            broken_ = true;
        }
        wake_reader();
    }
    // Holds the probe still while the test changes it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    int looks() const {
        std::lock_guard lock(mutex_);
        return looks_;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> follows() const {
        std::lock_guard lock(mutex_);
        return follows_;
    }

    FakeForegroundProbe probe;

private:
    void wake_reader() {
        const std::uint64_t one = 1;
        (void)::write(fd_, &one, sizeof one);
    }

    const int fd_;
    mutable std::mutex mutex_;
    std::vector<DesktopEvent> pending_;
    bool broken_ = false;
    int looks_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> follows_;
};

}  // namespace quorvalen::testing
