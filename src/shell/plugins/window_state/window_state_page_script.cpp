/*
 * Supplies the script that gives a page's shell object its `windowState` functions, which pass
 * their calls to the window-state plugin through `invoke`.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

std::string_view window_state_page_script() {
    // Does nothing in a frame or when the property exists already. Flags are bits, so 3 asks for
    // size and position; only undefined becomes ALL, while 0 is sent as it is.
    return R"JS((function () {
  'use strict';
  const shell = window.QuorvalenShell;
  if (window.top !== window || !shell || Object.prototype.hasOwnProperty.call(shell, 'windowState')) return;
  const invoke = shell.core.invoke;
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63
  });
  Object.defineProperty(shell, 'windowState', {
    enumerable: true,
    value: Object.freeze({
      StateFlags,
      saveWindowState: (flags) =>
        invoke('plugin:window-state|save_window_state', { flags: flags === undefined ? StateFlags.ALL : flags }),
      restoreState: (label, flags) =>
        invoke('plugin:window-state|restore_state', { label, flags: flags === undefined ? StateFlags.ALL : flags }),
      filename: () => invoke('plugin:window-state|filename')
    })
  });
})();
)JS";
}

}  // namespace quorvalen
