#include "game_activity/worker_threads.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

namespace quorvalen::game_activity {

WorkerThreadName worker_thread_name(WorkerThread worker) {
    switch (worker) {
        case WorkerThread::Publisher: return {"game-activity-publisher", "ga-publisher"};
        case WorkerThread::Detector: return {"game-activity-detector", "ga-detector"};
        case WorkerThread::Catalog: return {"game-activity-catalog", "ga-catalog"};
    }
    return {"game-activity", "ga-worker"};
}

void run_worker_body(WorkerThread worker, std::function<void()>& body) {
    const auto name = worker_thread_name(worker);
    pthread_setname_np(pthread_self(), std::string(name.os).c_str());
    try {
        body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvalen: the thread %.*s ended on an error: %s\n", static_cast<int>(name.full.size()),
                     name.full.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "quorvalen: the thread %.*s ended on an error\n", static_cast<int>(name.full.size()),
                     name.full.data());
    }
    // Its channel ends and its shared cells go now, as the thread ends, also after a failure.
    body = nullptr;
}

std::optional<std::thread> start_worker_thread(WorkerThread worker, std::function<void()> body) {
    try {
        return std::thread([worker, body = std::move(body)]() mutable { run_worker_body(worker, body); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace quorvalen::game_activity
