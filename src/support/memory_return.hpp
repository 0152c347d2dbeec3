#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvalen {

// Hands the pages the allocator keeps free back to the system: after a large value is freed its
// pieces stay with the allocator, and the program would keep their memory for good. Takes a few
// milliseconds on a large heap: never on the UI thread.
void return_free_memory();

// Returns the free memory once large values stop being freed, rather than after each: memory
// handed back is faulted in anew by the next large value, page by page, on whichever thread
// writes it (the UI thread, for a body it reads). The memory goes back once no large value was
// freed for `quiet`, and at least every `most` while they keep being freed. Its thread starts
// with the first value freed and waits (who fills: the threads that free large values, with one
// time stamp, never a queue) until then; it ends with this object, dropping a return still due.
class MemoryReturn {
public:
    using Clock = std::chrono::steady_clock;

    explicit MemoryReturn(std::function<void()> give_back = return_free_memory,
                          Clock::duration quiet = std::chrono::milliseconds(500),
                          Clock::duration most = std::chrono::seconds(10));
    ~MemoryReturn();
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;

    // A large value was freed: its memory goes back by the rules above. Any thread.
    void large_value_freed();

private:
    void run();

    const std::function<void()> give_back_;
    const Clock::duration quiet_;
    const Clock::duration most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // The last value freed and the first since the memory last went back; none: nothing is due.
    std::optional<Clock::time_point> last_freed_;
    std::optional<Clock::time_point> first_freed_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorvalen
