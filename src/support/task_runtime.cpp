/*
 * Runs queued jobs on threads that are started only when too few are idle. A job goes through
 * submit into a queue under the mutex, and worker_loop takes it out in arrival order and runs it
 * unlocked. Shutdown closes the queue, and workers leave only once it is empty.
 */
#include "support/task_runtime.hpp"

#include <pthread.h>

#include <stdexcept>

namespace quorvalen {

void set_current_thread_name(std::string_view full_name) {
    const std::string short_name(full_name.substr(0, 15));
    pthread_setname_np(pthread_self(), short_name.c_str());
}

GrowingPool::GrowingPool(std::string thread_name, std::size_t max_threads)
    : thread_name_(std::move(thread_name)), max_threads_(max_threads) {}

GrowingPool::~GrowingPool() { shutdown(); }

bool GrowingPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        // A woken worker counts as idle until it has the mutex again, so idle_ is weighed against
        // the whole queue: with one idle and two jobs waiting, 1 < 2 starts a thread.
        if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { worker_loop(); });
            return true;
        }
    }
    work_ready_.notify_one();
    return true;
}

void GrowingPool::worker_loop() {
    set_current_thread_name(thread_name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            ++idle_;
            work_ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        // Destroys the captures while unlocked, since their destructors may call submit.
        job = nullptr;
        lock.lock();
    }
}

void GrowingPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Joining happens outside the mutex, which workers need to finish.
        threads.swap(threads_);
    }
    work_ready_.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // a job that shuts the runtime down cannot join its own thread
        } else {
            thread.join();
        }
    }
}

TaskRuntime::TaskRuntime()
    : tasks_("async-task", 64), blocking_("blocking-task", 512), in_order_("in-order-task", 1) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::shutdown() {
    // Goes first, so that draining tasks can still get blocking work done.
    tasks_.shutdown();
    blocking_.shutdown();
    in_order_.shutdown();
}

}  // namespace quorvalen
