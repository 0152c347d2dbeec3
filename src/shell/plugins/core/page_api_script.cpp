/*
 * Supplies the JavaScript that joins a page to the program in both directions. The first script
 * installs the object pages call: invoke sends a command as a POST request and turns the response
 * into a promise's value or rejection, and listen keeps the page's handlers under the ids the
 * program gave out. The two shorter scripts carry an event back, whole or in pieces, and both end
 * in the delivery function the first one installed, so they have an effect only in a document
 * where it ran.
 */
#include "shell/plugins/core/page_api_script.hpp"

namespace quorvalen {

// Run this before any plugin's script, since those add their members to the object it creates.
// Frames and a document that already has the object are left alone. fetch is taken at the start,
// so a page that later replaces window.fetch doesn't change how calls travel. A handler is stored
// only once the listen call is answered, so an event delivered before that passes it by; unlisten
// drops the handler before it calls the program, so delivery stops even if that call fails.
// deliver walks a copy of the handlers, which may therefore listen or unlisten while it runs.
std::string_view page_api_script() {
    // A body of 2.5 MiB leaves as 1 MiB with the call, then pieces from offsets 1 MiB and 2 MiB; a
    // 204 to the last one would move the offset to 3 MiB, past the end, and throw. JSON text of up
    // to 349525 characters is at most 1048575 bytes, so it goes out unmeasured. In the other
    // direction, an answer of length 100 may come as 72 bytes, 40 of them data, and then 92, 60 of
    // them data; the dots end it only because the offset is then exactly 100. Dots that come
    // sooner count as a broken answer.
    return R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'QuorvalenShell')) return;
  const endpoint = 'ipc://localhost/';
  const nativeFetch = window.fetch.bind(window);

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  // A Headers object costs a small call about a tenth of its round trip, so one is made only
  // for a caller's own headers, which ours then override.
  function requestHeaders(options, own) {
    if (!(options && options.headers)) return own;
    const headers = new Headers(options.headers);
    for (const name of Object.keys(own)) headers.set(name, own[name]);
    return headers;
  }

  // A large file answer comes piece by piece, each ending with 32 characters: the token that asks
  // for the next piece, or dots after the last. The program hands out a piece only once the page
  // holds the one before, so that it never keeps more of the answer than the page has taken.
  const trailerLength = 32;
  const lastTrailer = '.'.repeat(trailerLength);
  async function readPieces(response, lengthText) {
    const length = Number(lengthText);
    if (!/^[0-9]{1,16}$/.test(lengthText) || !Number.isSafeInteger(length)) throw new Error('the answer has no valid length');
    const bytes = new Uint8Array(length);
    let offset = 0;
    for (;;) {
      const piece = new Uint8Array(await response.arrayBuffer());
      const data = piece.byteLength - trailerLength;
      if (data < 0 || data > length - offset) throw new Error('the answer broke off');
      bytes.set(piece.subarray(0, data), offset);
      offset += data;
      const trailer = String.fromCharCode.apply(null, piece.subarray(data));
      if (trailer === lastTrailer && offset === length) return bytes.buffer;
      if (!/^[0-9a-f]{32}$/.test(trailer)) throw new Error('the answer broke off');
      response = await nativeFetch(endpoint + '.reply/' + trailer, { method: 'POST', cache: 'no-store', credentials: 'omit' });
      if (!response.ok) throw new Error(await response.text());
    }
  }

  // A body larger than a piece goes piece by piece. The call carries the first piece with the
  // whole length and a token; the program answers it 204 once the call passed its checks, found
  // room and took that piece in, and each further piece goes to the token's address once the one
  // before was answered 204. The last piece is answered with the call's answer, and so is any
  // piece (or the call itself) whose reading ends the call early: refused, too long, past its
  // bound. A call the program ended between two pieces (none came for 30 s) refuses the next as
  // having no call waiting for it, and that is the call's answer. No piece is ever sent before its
  // call was taken, and the engine, which keeps a request's body in the program's memory until it
  // is answered, holds one piece of each call at a time.
  const pieceBytes = 1 << 20;
  function pieceToken() {
    const random = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(random, (byte) => byte.toString(16).padStart(2, '0')).join('');
  }
  // The call's answer: that of the first request the program does not answer 204.
  async function sendPieces(response, pieces) {
    const bytes = pieces.bytes;
    for (let offset = pieceBytes; response.status === 204; offset += pieceBytes) {
      if (offset >= bytes.byteLength) throw new Error('the answer did not come');
      response = await nativeFetch(endpoint + '.body/' + pieces.token, {
        method: 'POST', body: bytes.subarray(offset, offset + pieceBytes), cache: 'no-store', credentials: 'omit'
      });
    }
    return response;
  }

  async function invoke(command, args, options) {
    let body;
    let headers;
    let pieces = null;
    let bytes = null;
    let own;
    if (isBytes(args)) {
      bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      body = bytes;
      own = { 'Content-Type': 'application/octet-stream' };
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      own = { 'Content-Type': 'application/json' };
      // At most three bytes a character: only a longer text can pass a piece.
      if (body.length > pieceBytes / 3) body = bytes = new TextEncoder().encode(body);
    }
    if (bytes) {
      // The engine gives the bridge no Content-Length; with the length known, the bytes go
      // straight to their final place, and a body past its bound is refused before it is read.
      own['X-Quorvalen-Body-Length'] = String(bytes.byteLength);
      if (bytes.byteLength > pieceBytes) {
        pieces = { bytes, token: pieceToken() };
        own['X-Quorvalen-Body-Pieces'] = pieces.token;
        body = bytes.subarray(0, pieceBytes);
      }
    }
    headers = requestHeaders(options, own);
    let response;
    try {
      response = await nativeFetch(endpoint + encodeURIComponent(String(command)), {
        method: 'POST', body, headers, cache: 'no-store', credentials: 'omit'
      });
      if (pieces) response = await sendPieces(response, pieces);
    } catch (error) {
      throw 'IPC request failed: ' + (error && error.message ? error.message : String(error));
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return response.json();
    // A body streamed from a file ends with an error when the file changes on the way.
    try {
      const length = response.headers.get('X-Quorvalen-Reply-Length');
      return length === null ? await response.arrayBuffer() : await readPieces(response, length);
    } catch (error) {
      throw 'IPC response failed: ' + (error && error.message ? error.message : String(error));
    }
  }

  const handlers = new Map();
  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    handlers.set(id, { event, handler });
    return () => unlisten(event, id);
  }
  async function unlisten(event, eventId) {
    handlers.delete(eventId);
    await invoke('plugin:event|unlisten', { event, eventId });
  }
  function deliver(event, payload) {
    for (const [id, entry] of Array.from(handlers.entries())) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Left open for the plugins' scripts that follow, each of which adds its member for good.
  const api = {};
  const member = (name, value) =>
    Object.defineProperty(api, name, { value: Object.freeze(value), enumerable: true });
  member('core', { invoke });
  member('event', {
    listen,
    unlisten,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload })
  });
  member('app', {
    getVersion: () => invoke('plugin:app|version'),
    getName: () => invoke('plugin:app|name'),
    getIdentifier: () => invoke('plugin:app|identifier')
  });
  Object.defineProperty(window, 'QuorvalenShell', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__quorvalenDeliverEvent', { value: deliver, enumerable: false, configurable: false, writable: false });
})();
)JS";
}

// Brings one event whose text fits a single run. The names event and payload are not declared in
// the script, so whoever runs it has to put them in scope, payload as JSON text. In a document
// without the delivery function it does nothing.
std::string_view page_event_delivery_script() {
    // The payload is parsed once, so the handlers of one event share the same object and a change
    // made by one is seen by the next. Text that isn't JSON throws before any handler is called.
    return R"JS(if (typeof window.__quorvalenDeliverEvent === 'function') window.__quorvalenDeliverEvent(event, JSON.parse(payload));)JS";
}

// Brings one event whose text is split over several runs. It has to run as a function's body,
// because it returns early, with event, pieces, piece and payload in scope: piece counts from 0,
// and event and pieces stay the same from run to run. Only the joined text has to be valid JSON,
// so a cut may fall anywhere between characters.
std::string_view page_event_piece_script() {
    // With three pieces, next goes from 0 to 1, 2 and 3, and only the third run gets past the
    // early return to parse the text. If piece 2 came while next was 1, the text would be dropped
    // and next set to -1, so later pieces throw too until a piece 0 starts afresh. The property
    // can't be replaced but its object can change, hence Object.assign. The state is cleared
    // before delivery, so a parse that throws leaves no text behind.
    return R"JS(
  // The text of one event at a time, filled only by these calls, which the program makes in order
  // and never mixes: a first piece drops any text half put together, the last hands the whole to
  // the page and lets it go, and the page's next document starts without it.
  let held = Object.prototype.hasOwnProperty.call(window, '__quorvalenEventPieces') ? window.__quorvalenEventPieces : null;
  if (held === null || typeof held !== 'object') {
    held = { event: '', pieces: 0, next: -1, text: '' };
    Object.defineProperty(window, '__quorvalenEventPieces', { value: held, enumerable: false, configurable: false, writable: false });
  }
  if (piece === 0) Object.assign(held, { event, pieces, next: 0, text: '' });
  if (held.next !== piece || held.event !== event || held.pieces !== pieces) {
    Object.assign(held, { next: -1, text: '' });
    throw new Error('a piece of the event came without the ones before it');
  }
  held.text += payload;
  held.next = piece + 1;
  if (held.next < pieces) return;
  const text = held.text;
  Object.assign(held, { next: -1, text: '' });
  if (typeof window.__quorvalenDeliverEvent === 'function') window.__quorvalenDeliverEvent(event, JSON.parse(text));
)JS";
}

}  // namespace quorvalen
