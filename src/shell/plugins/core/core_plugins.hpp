#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// The shell's own plugins behind the page API: event (listen, unlisten, emit, emit_to) and process
// (restart, exit).
ShellPlugin event_plugin();
ShellPlugin process_plugin();

}  // namespace quorvalen
