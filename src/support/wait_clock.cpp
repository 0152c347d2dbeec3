#include "support/wait_clock.hpp"

#include <thread>

namespace quorvalen {
namespace {

class SteadyWaitClock final : public WaitClock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    SteadyTime deadline) override {
        // A wait without a deadline must not convert SteadyTime::max() into a system time.
        if (deadline == SteadyTime::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, deadline);
        }
    }

    void notify_all(std::condition_variable& wake) override { wake.notify_all(); }

    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<WaitClock> steady_wait_clock() { return std::make_shared<SteadyWaitClock>(); }

}  // namespace quorvalen
