#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <mutex>

namespace quorvalen {

// A flag one thread raises to stop another thread's blocking work. Work that sleeps in something
// other than the flag (a socket poll) registers how to wake itself, so a raise ends the wait at
// once instead of at its next look.
class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    // Sets the flag for good and runs every registered wake, on the raising thread.
    void raise();
    bool raised() const noexcept { return raised_.load(); }

    // While it lives, raising `flag` runs `wake` (at once when the flag is already up). Nothing
    // happens for a null flag. `wake` must be quick and must not touch the flag.
    class WakeOnRaise {
    public:
        WakeOnRaise(const CancelFlag* flag, std::function<void()> wake);
        ~WakeOnRaise();
        WakeOnRaise(const WakeOnRaise&) = delete;
        WakeOnRaise& operator=(const WakeOnRaise&) = delete;

    private:
        const CancelFlag* flag_;
        std::list<std::function<void()>>::iterator entry_;
    };

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex mutex_;
    mutable std::list<std::function<void()>> wakes_;
};

}  // namespace quorvalen
