/*
 * Gives the page shell.globalShortcut, which turns each register call into one event listener and
 * an IPC request naming that event. Two maps tie them together: handlerOf leads from a shortcut's
 * text to its event, and handlers from the event to its stop function and remaining shortcuts.
 * Unregistering asks the shell first and forgets the shortcuts afterwards, so a refused request
 * leaves the maps as they were.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

// In the script, register listens before it invokes, so that a press right after the grab already
// has a listener, and stops listening again when the shell refuses. Registering two shortcuts in
// one call makes one event, whose listener ends once both are forgotten.
std::string_view global_shortcut_page_script() {
    return R"JS((function () {
  'use strict';
  const shell = window.QuorvalenShell;
  if (window.top !== window || !shell || Object.prototype.hasOwnProperty.call(shell, 'globalShortcut')) return;
  const invoke = shell.core.invoke;
  // A pressed shortcut reaches its handler as an event named in the register call; the listener
  // ends when the last shortcut of that call is unregistered.
  const handlers = new Map();
  const handlerOf = new Map();
  let counter = 0;
  const names = (shortcuts) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]).map(String);

  async function forget(shortcut) {
    const event = handlerOf.get(shortcut);
    if (event === undefined) return;
    handlerOf.delete(shortcut);
    const entry = handlers.get(event);
    entry.shortcuts.delete(shortcut);
    if (entry.shortcuts.size > 0) return;
    handlers.delete(event);
    await entry.stop().catch(() => {});
  }

  async function register(shortcuts, handler) {
    const list = names(shortcuts);
    const event = 'global-shortcut-' + (++counter);
    const stop = await shell.event.listen(event, (message) => {
      if (typeof handler === 'function') handler(message.payload);
    });
    try {
      await invoke('plugin:global-shortcut|register', { shortcuts: list, handler: event });
    } catch (error) {
      await stop().catch(() => {});
      throw error;
    }
    for (const shortcut of list) await forget(shortcut);
    handlers.set(event, { stop, shortcuts: new Set(list) });
    for (const shortcut of list) handlerOf.set(shortcut, event);
  }

  async function unregister(shortcuts) {
    const list = names(shortcuts);
    await invoke('plugin:global-shortcut|unregister', { shortcuts: list });
    for (const shortcut of list) await forget(shortcut);
  }

  async function unregisterAll() {
    await invoke('plugin:global-shortcut|unregister_all', {});
    for (const shortcut of Array.from(handlerOf.keys())) await forget(shortcut);
  }

  Object.defineProperty(shell, 'globalShortcut', {
    enumerable: true,
    value: Object.freeze({
      register,
      unregister,
      unregisterAll,
      isRegistered: (shortcut) => invoke('plugin:global-shortcut|is_registered', { shortcut: String(shortcut) })
    })
  });
})();
)JS";
}

}  // namespace quorvalen
