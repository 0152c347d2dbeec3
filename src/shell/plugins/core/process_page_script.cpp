/*
 * Adds `process` to the top frame's shell object, once: relaunch and exit each send one IPC
 * request, and exit sends code 0 when the page gives none.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

std::string_view process_page_script() {
    return R"JS((function () {
  'use strict';
  const shell = window.QuorvalenShell;
  if (window.top !== window || !shell || Object.prototype.hasOwnProperty.call(shell, 'process')) return;
  const invoke = shell.core.invoke;
  Object.defineProperty(shell, 'process', {
    enumerable: true,
    value: Object.freeze({
      relaunch: () => invoke('plugin:process|restart'),
      exit: (code) => invoke('plugin:process|exit', { code: code === undefined ? 0 : code })
    })
  });
})();
)JS";
}

}  // namespace quorvalen
