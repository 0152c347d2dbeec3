#include "shell/plugin_page_scripts.hpp"

namespace quorvalen {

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
})();
)JS";
}

}  // namespace quorvalen
