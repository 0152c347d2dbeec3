#pragma once
#include <cstddef>

#include "shell/shell_builder.hpp"

namespace quorvalen {

// The largest payload a page may emit, as the JSON text each listening page receives: a window's
// page gets it on the UI thread, which passes it to the engine in about a millisecond.
inline constexpr std::size_t kMaxEventPayloadBytes = std::size_t{1} << 20;

// The shell's own plugins behind the page API: event (listen, unlisten, emit, emit_to) and process
// (restart, exit).
ShellPlugin event_plugin();
ShellPlugin process_plugin();

}  // namespace quorvalen
