#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// The shell's own plugins behind the page API: app (name, version, identifier, the shell's version,
// install form, multiple windows, app-level listeners), event (listen, unlisten, emit, emit_to) and
// process (restart, exit).
ShellPlugin app_plugin();
ShellPlugin event_plugin();
ShellPlugin process_plugin();

}  // namespace quorvalen
