#include "app/dispatch_command.hpp"

#include <memory>

#include "app/own_commands.hpp"

namespace quorvalen {

bool dispatch_command(Shell& app, Invocation& invocation) {
    return dispatch_own_command(find_own_command(invocation.command), app, invocation);
}

bool dispatch_own_command(const OwnCommand* command, Shell& app, Invocation& invocation) {
    if (command == nullptr || command->run == nullptr) return false;
    if (command->mode == CommandMode::Inline) {
        command->run(app, invocation);
        return true;
    }
    // The whole invocation moves to the task before anything is decoded, so the UI thread never
    // waits for a worker. A task the runtime refuses (exit has begun) drops its responder, which
    // rejects the call.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    app.runtime().spawn([&app, owned, run = command->run] { run(app, *owned); });
    return true;
}

}  // namespace quorvalen
