/*
 * Adds a frozen autostart member to the page's shell object, whose functions each send one command
 * through core.invoke and return its promise.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

// Run it after the page API script: without that script's object it adds nothing.
std::string_view autostart_page_script() {
    return R"JS((function () {
  'use strict';
  const shell = window.QuorvalenShell;
  if (window.top !== window || !shell || Object.prototype.hasOwnProperty.call(shell, 'autostart')) return;
  const invoke = shell.core.invoke;
  Object.defineProperty(shell, 'autostart', {
    enumerable: true,
    value: Object.freeze({
      enable: () => invoke('plugin:autostart|enable'),
      disable: () => invoke('plugin:autostart|disable'),
      isEnabled: () => invoke('plugin:autostart|is_enabled')
    })
  });
})();
)JS";
}

}  // namespace quorvalen
