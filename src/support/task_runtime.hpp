#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/memory_return.hpp"

namespace quorvalen {

// Threads that are started on demand, up to a bound, and joined at shutdown.
class GrowingPool {
public:
    GrowingPool(std::string thread_name, std::size_t max_threads);
    ~GrowingPool();
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    // Queues the job; false once the pool is shutting down.
    bool submit(std::function<void()> job);

    // Refuses new work, lets queued jobs finish and joins every thread.
    void shutdown();

private:
    void worker_loop();

    const std::string thread_name_;
    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Tasks answer on their own (fire and forget); blocking work returns a future that a task may
// wait on. Both pools grow, so a task that waits for blocking work never starves the others.
class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();

    bool spawn(std::function<void()> task) { return tasks_.submit(std::move(task)); }
    // One thread that runs its tasks one at a time in the order given: work on what pages send
    // (parsing, writing it out) keeps the order of the calls, and no more than one large value is
    // being built at a time however many calls come at once.
    bool spawn_in_order(std::function<void()> task) { return in_order_.submit(std::move(task)); }

    template <class F>
    auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto future = packaged->get_future();
        if (!blocking_.submit([packaged] { (*packaged)(); })) {
            std::promise<R> refused;
            refused.set_exception(std::make_exception_ptr(std::runtime_error("runtime is shutting down")));
            return refused.get_future();
        }
        return future;
    }

    // Where the threads that free large values have the memory handed back to the system.
    MemoryReturn& memory_return() { return memory_return_; }

    void shutdown();

private:
    // First, so that it outlives the pools' threads, which use it.
    MemoryReturn memory_return_;
    GrowingPool tasks_;
    GrowingPool blocking_;
    GrowingPool in_order_;
};

// Linux thread names hold 15 bytes; the full name stays in code and logs.
void set_current_thread_name(std::string_view full_name);

}  // namespace quorvalen
