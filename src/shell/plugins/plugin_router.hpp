#pragma once
#include <vector>

#include "shell/shell_builder.hpp"

namespace quorvalen {

// The handler of "plugin:<name>|<command>" calls: each goes to the plugin of that name. False
// (not taken) for an unknown plugin or command, which the shell then refuses as not found.
InvokeHandler plugin_router(std::vector<ShellPlugin> plugins);

}  // namespace quorvalen
