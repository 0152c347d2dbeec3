#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/result.hpp"

namespace quorvalen::gtk {

// Closures for the GTK main loop. After close(), posting fails and closures still queued are
// destroyed unrun (outside the lock, since their destructors may post again).
class MainThreadQueue {
public:
    MainThreadQueue();
    ~MainThreadQueue();

    bool post(std::function<void()> work);
    void close();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

private:
    static int run_one(void* self);

    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool closed_ = false;
};

// Runs `work` on the main thread and waits for its value; fails when the closure is dropped
// because the exit sequence has begun.
template <class T>
Result<T> call_on_main_thread(MainThreadQueue& queue, std::function<Result<T>()> work) {
    if (queue.on_main_thread()) return work();
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<T>> value;
        bool finished = false;
    };
    auto answer = std::make_shared<Answer>();
    // Sets the answer when the closure runs, or a failure when it is destroyed unrun.
    struct Completion {
        std::shared_ptr<Answer> answer;
        std::function<Result<T>()> work;
        void finish(Result<T> value) {
            std::lock_guard lock(answer->mutex);
            if (answer->finished) return;
            answer->value = std::move(value);
            answer->finished = true;
            answer->done.notify_all();
        }
        ~Completion() {
            if (answer) finish(fail("The application is shutting down."));
        }
    };
    auto completion = std::make_shared<Completion>(Completion{answer, std::move(work)});
    if (!queue.post([completion] { completion->finish(completion->work()); })) {
        return fail("The application is shutting down.");
    }
    completion.reset();
    std::unique_lock lock(answer->mutex);
    answer->done.wait(lock, [&] { return answer->finished; });
    return std::move(*answer->value);
}

}  // namespace quorvalen::gtk
