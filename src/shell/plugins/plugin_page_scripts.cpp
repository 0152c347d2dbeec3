#include "shell/plugin_page_scripts.hpp"

#include "shell/page_api_script.hpp"

namespace quorvalen {

std::vector<std::string_view> page_api_scripts() {
    return {page_api_script(),          autostart_page_script(), global_shortcut_page_script(),
            notification_page_script(), opener_page_script(),    process_page_script(),
            updater_page_script(),      window_state_page_script()};
}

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

std::string_view opener_page_script() {
    return R"JS((function () {
  'use strict';
  if (window.top !== window || !window.QuorvalenShell) return;
  const invoke = window.QuorvalenShell.core.invoke;
  const schemes = ['http:', 'https:', 'mailto:'];

  function outsideUrl(link) {
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return null;
    }
    if (!schemes.includes(url.protocol)) return null;
    const newWindow = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!newWindow && url.protocol !== 'mailto:' && url.origin === window.location.origin) return null;
    return url.href;
  }

  // Registered on the window so the page's own handlers run first; a click they took is left alone.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return;
    const start = event.target instanceof Element ? event.target : null;
    const link = start ? start.closest('a[href]') : null;
    if (!link || link.hasAttribute('download')) return;
    const url = outsideUrl(link);
    if (url === null) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url }).catch(function (error) {
      console.error('Could not open ' + url + ': ' + error);
    });
  });
})();
)JS";
}

std::string_view notification_page_script() {
    return R"JS((function () {
  'use strict';
  if (window.top !== window || !window.QuorvalenShell) return;
  const invoke = window.QuorvalenShell.core.invoke;
  // The desktop side grants notifications; a failed query means the page may not use them.
  let permission = 'granted';

  function fire(target, type) {
    const event = new Event(type);
    const handler = target['on' + type];
    if (typeof handler === 'function') {
      try {
        handler.call(target, event);
      } catch (error) {
        console.error(error);
      }
    }
    target.dispatchEvent(event);
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      const settings = options || {};
      const text = (value) => (value === undefined || value === null ? '' : String(value));
      Object.defineProperties(this, {
        title: { value: String(title), enumerable: true },
        body: { value: text(settings.body), enumerable: true },
        tag: { value: text(settings.tag), enumerable: true },
        icon: { value: text(settings.icon), enumerable: true },
        lang: { value: text(settings.lang), enumerable: true },
        dir: { value: settings.dir || 'auto', enumerable: true },
        data: { value: settings.data === undefined ? null : settings.data, enumerable: true },
        silent: { value: Boolean(settings.silent), enumerable: true }
      });
      this.onshow = null;
      this.onerror = null;
      this.onclick = null;
      this.onclose = null;
      this._closed = false;
      invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } }).then(
        () => fire(this, 'show'),
        (error) => {
          console.error('Could not show the notification: ' + error);
          fire(this, 'error');
        });
    }

    close() {
      if (this._closed) return;
      this._closed = true;
      fire(this, 'close');
    }

    static get permission() {
      return permission;
    }

    static requestPermission(callback) {
      const answer = invoke('plugin:notification|request_permission').then(
        (state) => (permission = state === 'granted' || state === 'denied' ? state : 'default'),
        () => (permission = 'denied'));
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });

  const shell = window.QuorvalenShell;
  if (Object.prototype.hasOwnProperty.call(shell, 'notification')) return;
  const command = (name, args) => invoke('plugin:notification|' + name, args);
  // A listener hears the plugin's event under a name of its own, which the page listens to.
  let listenerCounter = 0;
  async function listenTo(event, handler) {
    const name = 'notification-' + event + '-' + (++listenerCounter);
    const stop = await shell.event.listen(name, (message) => {
      if (typeof handler === 'function') handler(message.payload);
    });
    try {
      await command('register_listener', { event, handler: name });
    } catch (error) {
      await stop().catch(() => {});
      throw error;
    }
    return Object.freeze({ unregister: () => stop() });
  }
  Object.defineProperty(shell, 'notification', {
    enumerable: true,
    value: Object.freeze({
      Importance: Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 }),
      Visibility: Object.freeze({ Secret: -1, Private: 0, Public: 1 }),
      isPermissionGranted: () => command('is_permission_granted'),
      requestPermission: () => command('request_permission'),
      checkPermissions: () => command('check_permissions'),
      sendNotification: (options) =>
        command('show', { options: typeof options === 'string' ? { title: options } : options }),
      batch: (notifications) => command('batch', { notifications }),
      registerActionTypes: (types) => command('register_action_types', { types }),
      pending: () => command('get_pending'),
      cancel: (notifications) => command('cancel', { notifications }),
      cancelAll: () => command('cancel'),
      active: () => command('get_active'),
      removeActive: (notifications) => command('remove_active', { notifications }),
      removeAllActive: () => command('remove_active'),
      createChannel: (channel) => command('create_channel', Object.assign({}, channel)),
      removeChannel: (id) => command('delete_channel', { id }),
      channels: () => command('list_channels'),
      onNotificationReceived: (handler) => listenTo('notification', handler),
      onAction: (handler) => listenTo('actionPerformed', handler)
    })
  });
})();
)JS";
}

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

std::string_view window_state_page_script() {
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
