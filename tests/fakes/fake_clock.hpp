#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "support/wait_clock.hpp"

namespace quorvalen::testing {

// A clock that moves only when a test advances it. It counts the threads parked in one of its
// waits, so a test waits for "the worker is parked again" instead of sleeping. A waiter stops
// counting as parked the moment it is released (advance past its deadline, or notify_all on its
// condition), before it has run again.
class FakeClock final : public WaitClock {
public:
    FakeClock();

    SteadyTime now() const override;
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, SteadyTime deadline) override;
    void notify_all(std::condition_variable& wake) override;
    void sleep_for(std::chrono::milliseconds duration) override;

    void advance(std::chrono::milliseconds step);

    std::size_t parked() const;
    // Blocks until exactly `threads` threads are parked. False when that did not happen within
    // 10 s of real time, so a broken test fails instead of hanging.
    [[nodiscard]] bool await_parked(std::size_t threads) const;

private:
    struct Parked {
        const std::condition_variable* wake;  // null for sleep_for
        SteadyTime deadline;
        bool released = false;
    };
    void park(std::unique_lock<std::mutex>& held, Parked& record);
    void release_where(auto&& matches);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // parked threads came or went
    std::condition_variable released_;
    SteadyTime now_;
    std::vector<Parked*> parked_;
};

}  // namespace quorvalen::testing
