#include "fakes/fake_clock.hpp"

#include <algorithm>

namespace quorvalen::testing {

// Starts well away from the epoch so that "start minus a step" stays representable.
FakeClock::FakeClock() : now_(SteadyTime() + std::chrono::hours(1000)) {}

SteadyTime FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

// Called with the clock's mutex held by `held`; returns with it held. The waiter's own mutex, if
// any, was released after the record went in, so a notify that follows a change the waiter has
// not seen always finds the record.
void FakeClock::park(std::unique_lock<std::mutex>& held, Parked& record) {
    parked_.push_back(&record);
    changed_.notify_all();
    released_.wait(held, [&] { return record.released; });
}

void FakeClock::release_where(auto&& matches) {
    const auto released = std::ranges::remove_if(parked_, [&](Parked* record) {
        if (!matches(*record)) return false;
        record->released = true;
        return true;
    });
    if (released.empty()) return;
    parked_.erase(released.begin(), released.end());
    released_.notify_all();
    changed_.notify_all();
}

void FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, SteadyTime deadline) {
    std::unique_lock held(mutex_);
    if (now_ >= deadline) return;
    Parked record{&wake, deadline};
    lock.unlock();
    park(held, record);
    held.unlock();
    lock.lock();
}

void FakeClock::notify_all(std::condition_variable& wake) {
    std::lock_guard held(mutex_);
    release_where([&](const Parked& record) { return record.wake == &wake; });
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock held(mutex_);
    if (duration <= std::chrono::milliseconds::zero()) return;
    Parked record{nullptr, now_ + duration};
    park(held, record);
}

void FakeClock::advance(std::chrono::milliseconds step) {
    std::lock_guard held(mutex_);
    now_ += step;
    release_where([&](const Parked& record) { return record.deadline <= now_; });
}

std::size_t FakeClock::parked() const {
    std::lock_guard held(mutex_);
    return parked_.size();
}

bool FakeClock::await_parked(std::size_t threads) const {
    std::unique_lock held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(10), [&] { return parked_.size() == threads; });
}

}  // namespace quorvalen::testing
