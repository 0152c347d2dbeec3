/*
 * Supplies the JavaScript that gives a page its updater object. The script runs in the top window
 * only, needs the shell object to exist and leaves an already defined updater alone. Its check()
 * asks the native side and wraps a non-null answer in a frozen object whose methods pass the
 * offer's rid back with each command.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

// A progress listener is registered under a fresh event name before the command is invoked, so the
// first event is not missed, and is removed in `finally` whether the command succeeds or fails.
std::string_view updater_page_script() {
    return R"JS((function () {
  'use strict';
  const shell = window.QuorvalenShell;
  if (window.top !== window || !shell || Object.prototype.hasOwnProperty.call(shell, 'updater')) return;
  const invoke = shell.core.invoke;

  // An offered update: its metadata and the native object behind it, released by close().
  let progressCounter = 0;
  function updateObject(metadata) {
    const rid = metadata.rid;
    async function withProgress(command, onEvent) {
      let stop = null;
      const args = { rid };
      if (typeof onEvent === 'function') {
        args.onEvent = 'updater-progress-' + rid + '-' + (++progressCounter);
        stop = await shell.event.listen(args.onEvent, (event) => onEvent(event.payload));
      }
      try {
        return await invoke(command, args);
      } finally {
        if (stop) await stop().catch(() => {});
      }
    }
    return Object.freeze({
      rid,
      available: true,
      currentVersion: metadata.currentVersion,
      version: metadata.version,
      date: metadata.date,
      body: metadata.body,
      rawJson: metadata.rawJson,
      download: (onEvent) => withProgress('plugin:updater|download', onEvent),
      install: () => invoke('plugin:updater|install', { rid }),
      downloadAndInstall: (onEvent) => withProgress('plugin:updater|download_and_install', onEvent),
      close: () => invoke('plugin:resources|close', { rid })
    });
  }

  async function check(options) {
    const args = {};
    if (options && options.timeout !== undefined) args.timeout = options.timeout;
    const metadata = await invoke('plugin:updater|check', args);
    return metadata ? updateObject(metadata) : null;
  }

  Object.defineProperty(shell, 'updater', { enumerable: true, value: Object.freeze({ check }) });
})();
)JS";
}

}  // namespace quorvalen
