#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "support/cancel_flag.hpp"

namespace quorvalen {

// A thread of its own that runs commands one at a time, in the order they were handed over, so
// that their file work never holds the UI thread and no two of them overlap. At most `capacity`
// calls wait; another is refused at once with `busy_text`.
//
// Stopping never waits long on a command: waiting calls are refused, the running one sees its stop
// flag raised and has `bound` to end. One that takes longer (a disk that hangs) is left to end on
// its own: its call is refused now, and nothing it answers later reaches anyone.
class CommandWorker {
public:
    // Runs on the worker; `stop` is raised when the worker stops.
    using Body = std::function<void(Invocation& invocation, const CancelFlag& stop)>;

    CommandWorker(std::string thread_name, std::size_t capacity, std::string busy_text);
    // Stops with a bound of one second.
    ~CommandWorker();
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    // Moves the invocation to the worker; once stopped, or when full, the call is refused.
    void submit(Invocation& invocation, Body body);

    // Returns true when the thread ended within `bound` and was joined. Later calls do nothing.
    bool stop(std::chrono::milliseconds bound);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvalen
