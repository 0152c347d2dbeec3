#pragma once
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

// The program's handler of its own IPC commands (an InvokeHandler). True when the name is an own
// command whose body is built: the call is then answered, now (inline commands) or later by the
// command's task (async commands). False leaves the invocation untouched and unanswered, for the
// shell's "not found".
bool dispatch_command(Shell& app, Invocation& invocation);

struct OwnCommand;
// The same for one command already looked up (null: not an own command).
bool dispatch_own_command(const OwnCommand* command, Shell& app, Invocation& invocation);

}  // namespace quorvalen
