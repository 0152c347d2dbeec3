#include "support/memory_return.hpp"

#include <malloc.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "support/task_runtime.hpp"

// Under the address sanitizer its own allocator holds the heap: the C library's is left unused,
// and trimming it from a worker while other threads start can read arenas not yet set up.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVALEN_HEAP_IS_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVALEN_HEAP_IS_SANITIZERS 1
#endif
#endif

namespace quorvalen {

void return_free_memory() {
#ifndef QUORVALEN_HEAP_IS_SANITIZERS
    malloc_trim(0);
#endif
}

MemoryReturn::MemoryReturn(std::function<void()> give_back, Clock::duration quiet, Clock::duration most)
    : give_back_(std::move(give_back)), quiet_(quiet), most_(most) {}

MemoryReturn::~MemoryReturn() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MemoryReturn::large_value_freed() {
    const auto now = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        last_freed_ = now;
        if (!first_freed_) first_freed_ = now;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to wait with (the system is out of them): the memory goes back now, on
                // the worker that freed the value.
                last_freed_.reset();
                first_freed_.reset();
            }
        }
        if (thread_.joinable()) {
            changed_.notify_all();
            return;
        }
    }
    give_back_();
}

void MemoryReturn::run() {
    set_current_thread_name("memory-return");
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (!last_freed_) {
            changed_.wait(lock);
            continue;
        }
        const auto due = std::min(*last_freed_ + quiet_, *first_freed_ + most_);
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        last_freed_.reset();
        first_freed_.reset();
        lock.unlock();
        give_back_();
        lock.lock();
    }
}

}  // namespace quorvalen
