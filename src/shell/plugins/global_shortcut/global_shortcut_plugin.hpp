#pragma once
#include "shell/plugins/global_shortcut/key_grabber.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

// "plugin:global-shortcut|<command>" for the calling window's page:
// register {shortcuts, handler}: takes every shortcut or none; each press and release reaches the
// page as the event `handler` names, with {shortcut, id, state: "Pressed" | "Released"};
// unregister {shortcuts}, unregister_all, is_registered {shortcut}.
ShellPlugin global_shortcut_plugin(KeyGrabberConnector connect);

}  // namespace quorvalen
