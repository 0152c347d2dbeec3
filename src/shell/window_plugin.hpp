#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:window|<command>": close and set_focus, and the window queries this shell can answer.
// The window is the one named by the `label` argument, else the caller's own.
ShellPlugin window_plugin();

}  // namespace quorvalen
