#include "shell/command_worker.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "shell/ipc/ipc_texts.hpp"
#include "support/task_runtime.hpp"

namespace quorvalen {

struct CommandWorker::Shared {
    struct Job {
        Invocation invocation;
        Body body;
    };

    std::size_t capacity;
    std::string busy_text;
    CancelFlag stop;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    bool stopping = false;
    bool thread_ended = false;
    std::thread thread;

    // The calls' own responders, until their command answers through the worker's. Once the worker
    // stopped they are gone, so a command left running answers no one.
    std::mutex answers_mutex;
    std::map<std::uint64_t, std::shared_ptr<Responder>> answers;
    std::uint64_t last_id = 0;

    void run() {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping) break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job.body(job.invocation, stop);
        }
        std::lock_guard lock(mutex);
        thread_ended = true;
        changed.notify_all();
    }

    // Replaces the call's responder by one that forwards the answer while the worker runs.
    void hold_answer(Invocation& invocation, const std::shared_ptr<Shared>& self) {
        std::lock_guard lock(answers_mutex);
        const auto id = ++last_id;
        answers.emplace(id, std::move(invocation.responder));
        invocation.responder = std::make_shared<Responder>([self, id](Result<InvokeReply> reply) {
            // Forwarded under the lock, so that once stop() took the responders no answer is on its way.
            std::lock_guard held(self->answers_mutex);
            const auto found = self->answers.find(id);
            if (found == self->answers.end()) return;
            const auto target = std::move(found->second);
            self->answers.erase(found);
            target->answer(std::move(reply));
        });
    }
};

CommandWorker::CommandWorker(std::string thread_name, std::size_t capacity, std::string busy_text)
    : shared_(std::make_shared<Shared>()) {
    shared_->capacity = capacity;
    shared_->busy_text = std::move(busy_text);
    // The thread holds the shared part, so that a thread left running at stop finds it whole.
    shared_->thread = std::thread([shared = shared_, name = std::move(thread_name)] {
        set_current_thread_name(name);
        shared->run();
    });
}

CommandWorker::~CommandWorker() { stop(std::chrono::seconds(1)); }

void CommandWorker::submit(Invocation& invocation, Body body) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) {
        lock.unlock();
        invocation.responder->reject(std::string(kIpcShuttingDownText));
        return;
    }
    if (shared_->jobs.size() >= shared_->capacity) {
        lock.unlock();
        invocation.responder->reject(shared_->busy_text);
        return;
    }
    shared_->hold_answer(invocation, shared_);
    shared_->jobs.push_back({std::move(invocation), std::move(body)});
    shared_->changed.notify_all();
}

bool CommandWorker::stop(std::chrono::milliseconds bound) {
    std::deque<Shared::Job> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return false;
        shared_->stopping = true;
        dropped.swap(shared_->jobs);
        shared_->changed.notify_all();
    }
    shared_->stop.raise();
    for (auto& job : dropped) job.invocation.responder->reject(std::string(kIpcShuttingDownText));
    dropped.clear();

    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        ended = shared_->changed.wait_for(lock, bound, [&] { return shared_->thread_ended; });
    }
    if (ended) {
        shared_->thread.join();
    } else {
        shared_->thread.detach();
    }
    std::map<std::uint64_t, std::shared_ptr<Responder>> unanswered;
    {
        std::lock_guard lock(shared_->answers_mutex);
        unanswered.swap(shared_->answers);
    }
    for (auto& [id, responder] : unanswered) responder->reject(std::string(kIpcShuttingDownText));
    return ended;
}

}  // namespace quorvalen
