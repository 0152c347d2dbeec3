#pragma once
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace quorvalen::game_activity {

enum class WorkerThread { Publisher, Detector, Catalog };

// The thread's name in logs ("game-activity-publisher"), and the one the OS shows, which Linux
// cuts at 15 bytes ("ga-publisher").
struct WorkerThreadName {
    std::string_view full;
    std::string_view os;
};
WorkerThreadName worker_thread_name(WorkerThread worker);

// Starts one worker: its thread, or nothing when it could not be started, in which case `body`
// (and all it holds) is released. Injected so that a failed start can be tested.
using WorkerThreadStarter = std::function<std::optional<std::thread>(WorkerThread, std::function<void()> body)>;

// A named OS thread that runs the body through run_worker_body.
std::optional<std::thread> start_worker_thread(WorkerThread worker, std::function<void()> body);

// What every worker thread runs: names the thread (a refused name is passed over), runs the body,
// and releases it before the thread ends. A body that throws ends only its own worker, with one
// line on standard error; whoever joins the thread sees an ordinary end.
void run_worker_body(WorkerThread worker, std::function<void()>& body);

}  // namespace quorvalen::game_activity
