#pragma once
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/ipc/access_authority.hpp"

namespace quorvalen {

// Plugin commands are called as "plugin:<plugin>|<command>".
inline bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

std::string command_not_found_text(std::string_view command);

struct InvokeHandlers {
    // Takes "plugin:" names; may be empty while no plugin answers IPC.
    InvokeHandler plugins;
    // Takes every other name: the program's dispatch_command.
    InvokeHandler commands;
};

// One IPC call from the page to its answer: the access check, then the plugin or the program's
// handler, then "Command <name> not found" when no handler takes a granted name. The call is
// answered exactly once, here or later by the handler that took it.
void route_invocation(Shell& app, const AccessAuthority& authority, const InvokeHandlers& handlers,
                      Invocation invocation);

// The same for a call that already passed the access check: the bridge checks before it reads
// the call's body. What the handler leaves of the invocation stays the caller's, which decides
// where a large payload is freed.
void route_granted_invocation(Shell& app, const InvokeHandlers& handlers, Invocation& invocation);

}  // namespace quorvalen
