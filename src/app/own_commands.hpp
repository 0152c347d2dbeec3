#pragma once
#include <span>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/ipc/ipc_body.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// Decodes the call's parameters, runs the command's body and answers through the responder.
using CommandRunner = void (*)(Shell& app, Invocation& invocation);

enum class CommandMode {
    // Runs to completion inside dispatch_command, on the UI thread.
    Inline,
    // Moved whole to a task on the async runtime before anything is decoded.
    Async,
    // Async, but the runner itself moves the invocation to its task (spawn_command_task) or to its
    // subsystem's worker after reading what must be read on the UI thread at dispatch; it decodes
    // nothing there.
    StartsOwnTask,
};

struct OwnCommand {
    std::string_view name;
    CommandMode mode;
    // Null while the command's body is not built: the call is then not handled.
    CommandRunner run;
};

// The 37 own commands.
std::span<const OwnCommand> own_commands();

// Exact, case-sensitive match; null for any other name.
const OwnCommand* find_own_command(std::string_view name);

// The request body each own command accepts: only the media store takes bytes beyond the bound
// of every other body.
IpcBodyRule own_command_body_rule(Shell& app, std::string_view command);

}  // namespace quorvalen
