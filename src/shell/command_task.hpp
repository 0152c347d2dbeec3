#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// Moves the whole invocation into a task on the async runtime; the task alone answers the page. A
// task the runtime refuses (exit has begun) drops its responder, which rejects the call.
inline void spawn_command_task(Shell& app, Invocation& invocation,
                               std::function<void(Shell& app, Invocation& invocation)> body) {
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    app.runtime().spawn([&app, owned, body = std::move(body)] { body(app, *owned); });
}

// Moves the whole invocation to the runtime's in-order thread, behind the page values it parses
// and frees: for a command whose work grows with what the page sent, in the order of the calls.
// Refused once exit has begun, which drops the responder and so rejects the call.
inline void spawn_command_in_order(Shell& app, Invocation& invocation,
                                   std::function<void(Shell& app, Invocation& invocation)> body) {
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    app.runtime().spawn_in_order([&app, owned, body = std::move(body)] { body(app, *owned); });
}

}  // namespace quorvalen
