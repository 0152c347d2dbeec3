#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvalen::bench {

// How long a window's main loop keeps the desktop waiting, as a window manager sees it: a thread
// and an X connection of its own send the window _NET_WM_PING every `interval` (the next one once
// the last is answered) and time each answer, until it is destroyed.
class WmPingWatcher {
public:
    using Clock = std::chrono::steady_clock;

    struct Sample {
        Clock::time_point sent;
        std::chrono::microseconds answer;  // the wait bound when no answer came
    };

    // Empty `display_name`: $DISPLAY.
    WmPingWatcher(const std::string& display_name, std::uint32_t window,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    ~WmPingWatcher();
    WmPingWatcher(const WmPingWatcher&) = delete;
    WmPingWatcher& operator=(const WmPingWatcher&) = delete;

    bool connected() const { return connected_; }
    // The samples of the pings sent in [from, to); one still unanswered counts as far as it waited.
    std::vector<Sample> samples(Clock::time_point from, Clock::time_point to) const;

private:
    void run(void* connection, std::uint32_t window, std::uint32_t protocols, std::uint32_t ping);

    std::chrono::milliseconds interval_;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Sample> samples_;
    std::optional<Clock::time_point> unanswered_since_;
    std::thread thread_;
};

// Figures of a set of samples, in milliseconds.
struct PingFigures {
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};
PingFigures ping_figures(std::vector<WmPingWatcher::Sample> samples);

}  // namespace quorvalen::bench
