#include "app/dispatch_command.hpp"

#include <memory>

#include "app/own_commands.hpp"
#include "shell/command_task.hpp"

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
    if (command->mode == CommandMode::StartsOwnTask) {
        command->run(app, invocation);
        return true;
    }
    // Nothing is decoded before the invocation moves to its task, so the UI thread never waits
    // for a worker.
    spawn_command_task(app, invocation, command->run);
    return true;
}

}  // namespace quorvalen
