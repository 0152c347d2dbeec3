#include "voice_overlay/events_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quorvalen {

// Non-blocking, so a full count fails the post instead of stalling the poster.
EventsQueue::EventsQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventsQueue::~EventsQueue() {
    if (fd_ >= 0) ::close(fd_);
}

bool EventsQueue::post() noexcept {
    if (fd_ < 0) return false;
    const std::uint64_t one = 1;
    for (;;) {
        const ssize_t n = ::write(fd_, &one, sizeof one);
        if (n == static_cast<ssize_t>(sizeof one)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

std::uint64_t EventsQueue::take() noexcept {
    if (fd_ < 0) return 0;
    std::uint64_t count = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, &count, sizeof count);
        if (n == static_cast<ssize_t>(sizeof count)) return count;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace quorvalen
