#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:app|<command>": the program's name, version and identifier, the shell's version, the
// install form, multiple windows, and app-level listeners.
ShellPlugin app_plugin();

}  // namespace quorvalen
