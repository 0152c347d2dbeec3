#pragma once
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:path|<command>": basename, dirname, extname, is_absolute, join, normalize, resolve (path
// texts, nothing read from disk) and resolve_directory (the folders of the shell's path service).
ShellPlugin path_plugin();

}  // namespace quorvalen
