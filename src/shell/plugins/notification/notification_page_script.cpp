/*
 * Supplies the page script that puts two interfaces over the shell's `invoke`: a `Notification`
 * class in the browser's style and the `QuorvalenShell.notification` object. Both turn calls into
 * `plugin:notification|…` commands, and the answers come back as promises or as events on the
 * object. The script works in the top window only and returns at once without
 * `window.QuorvalenShell`, so that object has to exist before it runs.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

// The view points into a string literal, so it stays valid for the whole run. In the script,
// 'show' and 'error' fire only after the promise settles, which is after the constructor has
// returned; a page can therefore set `onshow` on the new object in time. `fire` catches what an
// `on…` handler throws, so the listeners added with addEventListener still get the event.
std::string_view notification_page_script() {
    // `listenTo` starts listening before it registers, because an event sent right after
    // registration would otherwise reach nobody; if registering fails, it stops listening and
    // rethrows. The counter gives each listener its own name, as in
    // `notification-actionPerformed-2`, so one can be removed without the others. The own-property
    // test near the middle lets a second run leave quietly: `notification` is defined as not
    // configurable, and defining it again with a new object would throw. `requestPermission` turns
    // an unknown state into 'default' and a failed call into 'denied'.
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

}  // namespace quorvalen
