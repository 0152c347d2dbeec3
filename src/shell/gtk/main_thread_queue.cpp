#include "shell/gtk/main_thread_queue.hpp"

#include <glib.h>

namespace quorvalen::gtk {

MainThreadQueue::MainThreadQueue() : main_thread_(std::this_thread::get_id()) {}

MainThreadQueue::~MainThreadQueue() { close(); }

bool MainThreadQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(work));
    }
    // One idle source per closure, at default priority so replies are not starved by redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::run_one, this, nullptr);
    return true;
}

int MainThreadQueue::run_one(void* self) {
    auto* queue = static_cast<MainThreadQueue*>(self);
    std::function<void()> work;
    {
        std::lock_guard lock(queue->mutex_);
        if (queue->queue_.empty()) return G_SOURCE_REMOVE;
        work = std::move(queue->queue_.front());
        queue->queue_.pop_front();
    }
    work();
    return G_SOURCE_REMOVE;
}

void MainThreadQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    dropped.clear();
}

}  // namespace quorvalen::gtk
