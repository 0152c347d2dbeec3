#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:window|<command>": close, set_focus and the maximize toggle, the window queries, and the
// desktop's monitors and pointer. The window is the one named by the `label` argument, else the
// caller's own; a page reaches only its own window and those it opened. Commands of other
// platforms' windowing answer that they are unsupported here.
ShellPlugin window_plugin();

}  // namespace quorvalen
