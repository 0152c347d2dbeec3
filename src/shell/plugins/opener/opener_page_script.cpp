/*
 * Supplies the page script that sends clicks on outside links to the opener plugin. It takes plain
 * left clicks only, finds the nearest link around the target, and cancels the page's own
 * navigation once `outsideUrl` gives an address.
 */
#include "shell/plugins/plugin_page_scripts.hpp"

namespace quorvalen {

std::string_view opener_page_script() {
    // An http link to the page's own origin is left to the page unless its target is `_blank`;
    // mailto links always go out. Relative links are resolved against the base address first, so
    // they count as the page's own when that base is.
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

}  // namespace quorvalen
