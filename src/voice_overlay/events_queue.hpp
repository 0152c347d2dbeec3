#pragma once
#include <cstdint>

namespace quorvalen {

// The message queue of the overlay's events thread: an eventfd made with the overlay's record and
// closed with it, so a post from any thread at any time writes to a live descriptor. Posts only
// count; the thread tells a wake from the quit by the record's stopped flag.
class EventsQueue {
public:
    EventsQueue();
    ~EventsQueue();
    EventsQueue(const EventsQueue&) = delete;
    EventsQueue& operator=(const EventsQueue&) = delete;

    // What the events thread polls; -1 when the descriptor could not be made.
    int fd() const { return fd_; }
    // One post; false when the write failed (no descriptor, or the count is full).
    bool post() noexcept;
    // The posts since the last take, and the count reset; 0 when there were none.
    std::uint64_t take() noexcept;

private:
    int fd_;
};

}  // namespace quorvalen
