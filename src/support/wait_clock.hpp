#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvalen {

using SteadyTime = std::chrono::steady_clock::time_point;

// What waiting code reads the time and waits with: the steady clock in the program, a clock moved
// by hand in tests, so that no test sleeps.
class WaitClock {
public:
    virtual ~WaitClock() = default;

    virtual SteadyTime now() const = 0;

    // Releases `lock`, blocks until `wake` is notified through notify_all(), `deadline` passes or
    // the wait ends spuriously, and holds `lock` again on return. Callers test their condition
    // under `lock` before and after each wait.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            SteadyTime deadline) = 0;

    // Wakes every waiter on `wake`. Call it after changing, under the waiters' mutex, what they
    // wait for; holding that mutex during the call is allowed.
    virtual void notify_all(std::condition_variable& wake) = 0;

    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock. It keeps no state, so each user may hold its own.
std::shared_ptr<WaitClock> steady_wait_clock();

}  // namespace quorvalen
