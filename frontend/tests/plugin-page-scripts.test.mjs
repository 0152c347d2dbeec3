// The page scripts the shell's plugins put into every page: links handed to the opener, the
// replacement Notification object, and the members the other plugins add to the page API.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

// Each plugin keeps its page script in its own folder.
const plugins = new URL("../../src/shell/plugins/", import.meta.url);
const source = readdirSync(plugins, { recursive: true })
  .filter((file) => file.endsWith("_script.cpp"))
  .map((file) => readFileSync(new URL(file, plugins), "utf8"))
  .join("\n");

function script(name) {
  const match = source.match(new RegExp(`std::string_view ${name}\\(\\) \\{\\s*return R"JS\\(([\\s\\S]*?)\\)JS";`));
  assert.ok(match, `${name} not found`);
  return match[1];
}

// A page at https://app.example with a recording page API; `answer` decides each call's outcome.
function page(scriptName, answer = () => Promise.resolve(null)) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("error", (message) => errors.push(String(message)));
  const dom = new JSDOM("<!DOCTYPE html><body></body>", {
    url: "https://app.example/index.html",
    runScripts: "outside-only",
    virtualConsole,
  });
  const calls = [];
  dom.window.QuorvalenShell = {
    core: {
      invoke: (command, args) => {
        // Copied out of the page's realm so that deepEqual compares plain values.
        calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        return answer(command, args);
      },
    },
  };
  dom.window.eval(script(scriptName));
  return { window: dom.window, document: dom.window.document, calls, errors };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("a plain left click on a link to the outside goes to the opener, and only then", () => {
  const cases = [
    { name: "other origin", href: "https://elsewhere.example/a?b=1", handed: "https://elsewhere.example/a?b=1" },
    { name: "own origin, new window", href: "/help", target: "_blank", handed: "https://app.example/help" },
    { name: "own origin, new window, upper case", href: "/help", target: "_BLANK", handed: "https://app.example/help" },
    { name: "mail", href: "mailto:team@quorvalen.example", handed: "mailto:team@quorvalen.example" },
    { name: "plain http", href: "http://elsewhere.example/", handed: "http://elsewhere.example/" },
    { name: "own origin", href: "/settings" },
    { name: "own origin, named frame", href: "/settings", target: "side" },
    { name: "other scheme", href: "ftp://files.example/x", target: "_blank" },
    { name: "script link", href: "javascript:void 0" },
    { name: "download", href: "https://elsewhere.example/f.zip", download: true },
    { name: "ctrl", href: "https://elsewhere.example/", init: { ctrlKey: true } },
    { name: "shift", href: "https://elsewhere.example/", init: { shiftKey: true } },
    { name: "alt", href: "https://elsewhere.example/", init: { altKey: true } },
    { name: "meta", href: "https://elsewhere.example/", init: { metaKey: true } },
    { name: "middle button", href: "https://elsewhere.example/", init: { button: 1 } },
    { name: "taken by the page", href: "https://elsewhere.example/", pageTakes: true },
    { name: "on an element inside the link", href: "https://elsewhere.example/in", inner: true, handed: "https://elsewhere.example/in" },
  ];
  for (const c of cases) {
    const { window, document, calls } = page("opener_page_script");
    const link = document.createElement("a");
    link.href = c.href;
    if (c.target) link.target = c.target;
    if (c.download) link.setAttribute("download", "");
    const inner = document.createElement("span");
    link.append(inner);
    document.body.append(link);
    if (c.pageTakes) document.addEventListener("click", (event) => event.preventDefault());
    const event = new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...c.init });
    (c.inner ? inner : link).dispatchEvent(event);
    if (c.handed) {
      assert.deepEqual(calls, [{ command: "plugin:opener|open_url", args: { url: c.handed } }], c.name);
      assert.equal(event.defaultPrevented, true, c.name);
    } else {
      assert.deepEqual(calls, [], c.name);
      assert.equal(event.defaultPrevented, Boolean(c.pageTakes), c.name);
    }
  }
});

test("a refused link is reported on the console", async () => {
  const { document, errors } = page("opener_page_script", (command, args) =>
    Promise.reject("Not allowed to open url " + args.url));
  const link = document.createElement("a");
  link.href = "https://outside.example/";
  document.body.append(link);
  link.click();
  await settle();
  assert.equal(errors.length, 1);
  assert.match(errors[0], /Not allowed to open url https:\/\/outside\.example\//);
});

test("the page's Notification is shown through the notification plugin", async () => {
  const { window, calls } = page("notification_page_script");
  assert.equal(window.Notification.permission, "granted");
  const shown = [];
  const notification = new window.Notification("Incoming call", { body: "Ada is calling", tag: "call" });
  notification.onshow = () => shown.push("onshow");
  notification.addEventListener("show", () => shown.push("show"));
  assert.equal(notification.title, "Incoming call");
  assert.equal(notification.body, "Ada is calling");
  assert.equal(notification.tag, "call");
  await settle();
  assert.deepEqual(calls, [
    { command: "plugin:notification|notify", args: { options: { title: "Incoming call", body: "Ada is calling" } } },
  ]);
  assert.deepEqual(shown, ["onshow", "show"]);

  const untitled = new window.Notification("Only a title");
  await settle();
  assert.deepEqual(calls[1].args, { options: { title: "Only a title", body: "" } });
  assert.ok(untitled instanceof window.EventTarget);
  assert.throws(() => new window.Notification(), window.TypeError);
});

test("a notification the desktop cannot show fires error", async () => {
  const { window, errors } = page("notification_page_script", () =>
    Promise.reject("The desktop notification service is not running."));
  const seen = [];
  const notification = new window.Notification("Hello");
  notification.onerror = () => seen.push("error");
  notification.onshow = () => seen.push("show");
  await settle();
  assert.deepEqual(seen, ["error"]);
  assert.equal(errors.length, 1);
});

test("requestPermission asks the plugin and keeps its answer", async () => {
  const answers = [
    { reply: () => Promise.resolve("granted"), expected: "granted" },
    { reply: () => Promise.reject("not allowed"), expected: "denied" },
  ];
  for (const { reply, expected } of answers) {
    const { window, calls } = page("notification_page_script", reply);
    let called = null;
    const result = await window.Notification.requestPermission((state) => (called = state));
    await settle();
    assert.equal(result, expected);
    assert.equal(called, expected);
    assert.equal(window.Notification.permission, expected);
    assert.deepEqual(calls, [{ command: "plugin:notification|request_permission", args: undefined }]);
  }
});

test("no script acts without the page API", () => {
  for (const name of ["opener_page_script", "notification_page_script", "autostart_page_script",
    "global_shortcut_page_script", "process_page_script", "updater_page_script", "window_state_page_script"]) {
    const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
    const before = dom.window.Notification;
    dom.window.eval(script(name));
    assert.equal(dom.window.Notification, before, name);
  }
});

// A page whose page API also listens (the scripts look it up when they call it): `listeners` holds
// each listener by event, `stopped` each one ended.
function listeningPage(scriptName, answer = () => Promise.resolve(null)) {
  const made = page(scriptName, answer);
  const listeners = new Map();
  const stopped = [];
  made.window.QuorvalenShell.event = {
    listen: (event, handler) => {
      listeners.set(event, handler);
      return Promise.resolve(() => {
        listeners.delete(event);
        stopped.push(event);
        return Promise.resolve();
      });
    },
  };
  return { ...made, listeners, stopped };
}

test("the start-at-login, process and window-state members call their plugin's commands", async () => {
  const cases = [
    { script: "autostart_page_script", call: (s) => s.autostart.enable(), expected: ["plugin:autostart|enable", undefined] },
    { script: "autostart_page_script", call: (s) => s.autostart.disable(), expected: ["plugin:autostart|disable", undefined] },
    { script: "autostart_page_script", call: (s) => s.autostart.isEnabled(), expected: ["plugin:autostart|is_enabled", undefined] },
    { script: "process_page_script", call: (s) => s.process.relaunch(), expected: ["plugin:process|restart", undefined] },
    { script: "process_page_script", call: (s) => s.process.exit(), expected: ["plugin:process|exit", { code: 0 }] },
    { script: "process_page_script", call: (s) => s.process.exit(3), expected: ["plugin:process|exit", { code: 3 }] },
    {
      script: "window_state_page_script",
      call: (s) => s.windowState.saveWindowState(s.windowState.StateFlags.SIZE | s.windowState.StateFlags.POSITION),
      expected: ["plugin:window-state|save_window_state", { flags: 3 }],
    },
    {
      script: "window_state_page_script",
      call: (s) => s.windowState.restoreState("main"),
      expected: ["plugin:window-state|restore_state", { label: "main", flags: 63 }],
    },
    { script: "window_state_page_script", call: (s) => s.windowState.filename(), expected: ["plugin:window-state|filename", undefined] },
  ];
  for (const c of cases) {
    const { window, calls } = page(c.script);
    await c.call(window.QuorvalenShell);
    assert.deepEqual(calls, [{ command: c.expected[0], args: c.expected[1] }], c.script);
  }
});

test("the notification member calls the plugin's commands", async () => {
  const cases = [
    { call: (n) => n.sendNotification("Hello"), expected: ["show", { options: { title: "Hello" } }] },
    { call: (n) => n.sendNotification({ title: "Hi", id: 4, channelId: "calls" }),
      expected: ["show", { options: { title: "Hi", id: 4, channelId: "calls" } }] },
    { call: (n) => n.batch([{ title: "a" }]), expected: ["batch", { notifications: [{ title: "a" }] }] },
    { call: (n) => n.registerActionTypes([{ id: "call", actions: [{ id: "accept", title: "Accept" }] }]),
      expected: ["register_action_types", { types: [{ id: "call", actions: [{ id: "accept", title: "Accept" }] }] }] },
    { call: (n) => n.pending(), expected: ["get_pending", undefined] },
    { call: (n) => n.cancel([1, 2]), expected: ["cancel", { notifications: [1, 2] }] },
    { call: (n) => n.cancelAll(), expected: ["cancel", undefined] },
    { call: (n) => n.active(), expected: ["get_active", undefined] },
    { call: (n) => n.removeActive([{ id: 3 }]), expected: ["remove_active", { notifications: [{ id: 3 }] }] },
    { call: (n) => n.removeAllActive(), expected: ["remove_active", undefined] },
    { call: (n) => n.createChannel({ id: "calls", name: "Calls", importance: n.Importance.High }),
      expected: ["create_channel", { id: "calls", name: "Calls", importance: 4 }] },
    { call: (n) => n.removeChannel("calls"), expected: ["delete_channel", { id: "calls" }] },
    { call: (n) => n.channels(), expected: ["list_channels", undefined] },
    { call: (n) => n.checkPermissions(), expected: ["check_permissions", undefined] },
    { call: (n) => n.isPermissionGranted(), expected: ["is_permission_granted", undefined] },
    { call: (n) => n.requestPermission(), expected: ["request_permission", undefined] },
  ];
  for (const c of cases) {
    const { window, calls } = page("notification_page_script");
    await c.call(window.QuorvalenShell.notification);
    assert.deepEqual(calls, [{ command: "plugin:notification|" + c.expected[0], args: c.expected[1] }], c.expected[0]);
  }
});

test("a notification listener hears its event until it unregisters, and a refused one leaves nothing", async () => {
  const { window, calls, listeners, stopped } = listeningPage("notification_page_script");
  const notification = window.QuorvalenShell.notification;
  const heard = [];
  const listener = await notification.onAction((action) => heard.push(action.actionId));
  await notification.onNotificationReceived(() => heard.push("shown"));
  assert.deepEqual(calls, [
    { command: "plugin:notification|register_listener", args: { event: "actionPerformed", handler: "notification-actionPerformed-1" } },
    { command: "plugin:notification|register_listener", args: { event: "notification", handler: "notification-notification-2" } },
  ]);
  listeners.get("notification-notification-2")({ payload: { id: 1 } });
  listeners.get("notification-actionPerformed-1")({ payload: { actionId: "tap", notification: { id: 1 } } });
  assert.deepEqual(heard, ["shown", "tap"]);
  await listener.unregister();
  assert.deepEqual(stopped, ["notification-actionPerformed-1"]);

  const refused = listeningPage("notification_page_script", () => Promise.reject("unknown event closed"));
  await assert.rejects(refused.window.QuorvalenShell.notification.onAction(() => {}), /unknown event/);
  assert.deepEqual(refused.stopped, ["notification-actionPerformed-1"]);
  assert.equal(refused.listeners.size, 0);
});

test("a plugin's member stays as its script made it", () => {
  const { window } = page("autostart_page_script");
  const shell = window.QuorvalenShell;
  const original = shell.autostart;
  window.eval("QuorvalenShell.autostart = null; QuorvalenShell.autostart.enable = null;");
  assert.equal(shell.autostart, original);
  assert.equal(typeof shell.autostart.enable, "function");
  assert.throws(() => window.eval("'use strict'; delete QuorvalenShell.autostart;"));
});

test("a registered global shortcut reaches its handler until it is unregistered", async () => {
  const { window, calls, listeners, stopped } = listeningPage("global_shortcut_page_script");
  const shortcuts = window.QuorvalenShell.globalShortcut;
  const pressed = [];
  await shortcuts.register(["Ctrl+Shift+M", "Ctrl+Shift+D"], (event) => pressed.push(event.shortcut));
  assert.deepEqual(calls, [
    { command: "plugin:global-shortcut|register", args: { shortcuts: ["Ctrl+Shift+M", "Ctrl+Shift+D"], handler: "global-shortcut-1" } },
  ]);
  listeners.get("global-shortcut-1")({ payload: { shortcut: "Ctrl+Shift+M", state: "Pressed" } });
  assert.deepEqual(pressed, ["Ctrl+Shift+M"]);

  await shortcuts.unregister("Ctrl+Shift+M");
  assert.deepEqual(stopped, []);
  await shortcuts.unregister(["Ctrl+Shift+D"]);
  assert.deepEqual(stopped, ["global-shortcut-1"]);
  await shortcuts.isRegistered("Ctrl+Shift+D");
  assert.deepEqual(calls.slice(1), [
    { command: "plugin:global-shortcut|unregister", args: { shortcuts: ["Ctrl+Shift+M"] } },
    { command: "plugin:global-shortcut|unregister", args: { shortcuts: ["Ctrl+Shift+D"] } },
    { command: "plugin:global-shortcut|is_registered", args: { shortcut: "Ctrl+Shift+D" } },
  ]);
});

test("a refused shortcut registration leaves no listener behind", async () => {
  const { window, stopped, listeners } = listeningPage("global_shortcut_page_script", (command) =>
    command.endsWith("|register") ? Promise.reject("Command plugin:global-shortcut|register not allowed by ACL") : Promise.resolve(null));
  await assert.rejects(window.QuorvalenShell.globalShortcut.register("Ctrl+K", () => {}), /not allowed by ACL/);
  assert.deepEqual(stopped, ["global-shortcut-1"]);
  assert.equal(listeners.size, 0);
  await window.QuorvalenShell.globalShortcut.register("Ctrl+J", () => {}).catch(() => {});
  await window.QuorvalenShell.globalShortcut.unregisterAll();
  assert.deepEqual(stopped, ["global-shortcut-1", "global-shortcut-2"]);
});

test("the updater's offered update downloads with progress and is released by close", async () => {
  const metadata = { rid: 4, currentVersion: "0.1.31", version: "0.1.32", date: null, body: "", rawJson: {} };
  let finish = null;
  const { window, calls, listeners, stopped } = listeningPage("updater_page_script", (command) => {
    if (command === "plugin:updater|download") return new Promise((resolve) => (finish = resolve));
    return Promise.resolve(command === "plugin:updater|check" ? metadata : null);
  });
  assert.equal(await window.eval("QuorvalenShell.updater.check({ timeout: 8000 })").then((u) => u.version), "0.1.32");
  const update = await window.QuorvalenShell.updater.check();
  const progress = [];
  const download = update.download((event) => progress.push(event));
  await settle();
  listeners.get("updater-progress-4-1")({ payload: { event: "Started" } });
  finish(null);
  await download;
  await update.close();
  assert.deepEqual(progress, [{ event: "Started" }]);
  assert.deepEqual(stopped, ["updater-progress-4-1"]);
  assert.deepEqual(calls.map((c) => c.command), [
    "plugin:updater|check", "plugin:updater|check", "plugin:updater|download", "plugin:resources|close",
  ]);
  assert.deepEqual(calls[0].args, { timeout: 8000 });
  assert.deepEqual(calls[3].args, { rid: 4 });
});

test("a bytes answer that breaks off on the way rejects the call with a text, as every failure does", async () => {
  const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
  const answers = [
    { type: "application/octet-stream", bytes: () => Promise.reject(new TypeError("the file changed while it was read")) },
    { type: "application/octet-stream", bytes: () => Promise.resolve(new ArrayBuffer(3)) },
  ];
  dom.window.fetch = async () => {
    const answer = answers.shift();
    return { ok: true, headers: { get: (name) => (name === "Content-Type" ? answer.type : null) }, arrayBuffer: answer.bytes };
  };
  dom.window.eval(script("page_api_script"));
  const args = { url: "https://app.example/a.webm", ownerId: "o" };
  await assert.rejects(dom.window.QuorvalenShell.core.invoke("native_media_cache_read", args),
    (error) => error === "IPC response failed: the file changed while it was read");
  assert.equal((await dom.window.QuorvalenShell.core.invoke("native_media_cache_read", args)).byteLength, 3);
});

test("a file answer in pieces is put together, each piece asked for with the token that ended the one before", async () => {
  const token = (n) => String(n).repeat(32);
  const last = ".".repeat(32);
  const piece = (bytes, trailer) => Uint8Array.from([...bytes, ...Array.from(trailer, (c) => c.charCodeAt(0))]).buffer;
  const answer = (body, extra = {}) => ({
    ok: body !== null,
    headers: { get: (name) => ({ "Content-Type": "application/octet-stream", ...extra })[name] ?? null },
    arrayBuffer: () => Promise.resolve(body),
    text: () => Promise.resolve("The rest of this answer is not available."),
  });
  const cases = [
    { name: "whole", length: "5", pieces: [piece([1, 2], token(1)), piece([3, 4], token(2)), piece([5], last)], bytes: [1, 2, 3, 4, 5] },
    { name: "refused", length: "5", pieces: [piece([1, 2], token(1)), null],
      error: "IPC response failed: The rest of this answer is not available." },
    { name: "longer than told", length: "3", pieces: [piece([1, 2], token(1)), piece([3, 4], last)],
      error: "IPC response failed: the answer broke off" },
    { name: "ends early", length: "5", pieces: [piece([1, 2], last)], error: "IPC response failed: the answer broke off" },
    { name: "bad token", length: "5", pieces: [piece([1, 2], "/".repeat(32))], error: "IPC response failed: the answer broke off" },
    { name: "bad length", length: "-1", pieces: [piece([], last)], error: "IPC response failed: the answer has no valid length" },
  ];
  for (const c of cases) {
    const asked = [];
    const pieces = [...c.pieces];
    const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
    dom.window.fetch = async (url) => {
      asked.push(url);
      const body = pieces.shift();
      return asked.length === 1 ? answer(body, { "X-Quorvalen-Reply-Length": c.length }) : answer(body);
    };
    dom.window.eval(script("page_api_script"));
    const read = dom.window.QuorvalenShell.core.invoke("native_media_cache_read", { url: "https://app.example/a.webm" });
    if (c.error) {
      await assert.rejects(read, (error) => error === c.error, c.name);
      continue;
    }
    assert.deepEqual(Array.from(new Uint8Array(await read)), c.bytes, c.name);
    assert.deepEqual(asked.slice(1), ["ipc://localhost/.reply/" + token(1), "ipc://localhost/.reply/" + token(2)], c.name);
  }
});

test("bytes larger than a piece go in pieces, each sent once the program took the call and the one before", async () => {
  const MiB = 1 << 20;
  const sum = (bytes) => bytes.reduce((total, byte, i) => (total + byte * (i + 1)) % 1000003, 0);
  // `refuseAt`: the request (0 for the call itself) answered with a refusal, the call's answer;
  // `takenToo`: the last piece answered 204 as if more were due.
  const cases = [
    { name: "two and a half pieces", size: 2.5 * MiB, offset: 0, pieces: 2 },
    { name: "a view into a larger buffer", size: 2 * MiB + 1, offset: 3, pieces: 2 },
    { name: "one piece exactly", size: MiB, offset: 0, pieces: 0 },
    { name: "the call itself refused", size: 4 * MiB, offset: 0, pieces: 0, refuseAt: 0, error: "refused" },
    { name: "the second piece refused", size: 4 * MiB, offset: 0, pieces: 1, refuseAt: 1, error: "refused" },
    { name: "no answer after the last piece", size: 2 * MiB, offset: 0, pieces: 1, takenToo: true,
      error: "IPC request failed: the answer did not come" },
  ];
  for (const c of cases) {
    const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
    const buffer = new dom.window.ArrayBuffer(c.size + c.offset + 5);
    const whole = new dom.window.Uint8Array(buffer);
    for (let i = 0; i < whole.length; i++) whole[i] = (i * 7 + 3) & 255;
    const view = new dom.window.Uint8Array(buffer, c.offset, c.size);
    const sent = [];
    let inFlight = 0;
    let mostInFlight = 0;
    const answerOf = (status) => ({
      ok: status < 300,
      status,
      headers: { get: () => "application/json" },
      json: () => Promise.resolve({ size: c.size }),
      text: () => Promise.resolve("refused"),
    });
    dom.window.fetch = (url, init) => {
      const bytes = new Uint8Array(init.body.buffer, init.body.byteOffset, init.body.byteLength);
      const index = sent.length;
      sent.push({ url, headers: { ...init.headers }, length: bytes.length, sum: sum(bytes) });
      // A call of one piece is answered at once.
      if (index === 0 && !init.headers["X-Quorvalen-Body-Pieces"]) return Promise.resolve(answerOf(200));
      mostInFlight = Math.max(mostInFlight, ++inFlight);
      const last = index === Math.ceil(c.size / MiB) - 1;
      const status = c.refuseAt === index ? 400 : last && !c.takenToo ? 200 : 204;
      return new Promise((resolve) => setTimeout(() => {
        inFlight--;
        resolve(answerOf(status));
      }, 1));
    };
    dom.window.eval(script("page_api_script"));
    const call = dom.window.QuorvalenShell.core.invoke("native_media_cache_store", view);
    if (c.error) await assert.rejects(call, (error) => error === c.error, c.name);
    else assert.deepEqual(await call, { size: c.size }, c.name);
    await settle();

    const [first, ...pieces] = sent;
    assert.equal(first.url, "ipc://localhost/native_media_cache_store", c.name);
    assert.equal(first.headers["X-Quorvalen-Body-Length"], String(c.size), c.name);
    assert.equal(pieces.length, c.pieces, c.name);
    if (c.size <= MiB) {
      assert.equal(first.headers["X-Quorvalen-Body-Pieces"], undefined, c.name);
      assert.equal(first.sum, sum(view), c.name);
      continue;
    }
    const token = first.headers["X-Quorvalen-Body-Pieces"];
    assert.match(token, /^[0-9a-f]{32}$/, c.name);
    assert.equal(mostInFlight, 1, c.name);
    const expected = [];
    for (let offset = 0; offset < c.size && expected.length < c.pieces + 1; offset += MiB) {
      expected.push(sum(view.subarray(offset, offset + MiB)));
    }
    assert.deepEqual(sent.map((s) => s.sum), expected, c.name);
    assert.deepEqual(pieces.map((p) => p.url), pieces.map(() => "ipc://localhost/.body/" + token), c.name);
  }
});

test("a long JSON text goes as UTF-8 bytes with its length, in pieces once it passes one", async () => {
  const cases = [
    { name: "short", args: { text: "é".repeat(100) }, pieces: 0, declared: false },
    { name: "long, within a piece", args: { text: "a".repeat(400000) }, pieces: 0, declared: true },
    { name: "long, past a piece", args: { text: "é".repeat(600000) }, pieces: 1, declared: true },
  ];
  for (const c of cases) {
    const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
    const sent = [];
    const answer = { ok: true, status: 200, headers: { get: () => "application/json" }, json: () => Promise.resolve(null) };
    // The call in pieces is taken (204) and its only further piece answered with the call's answer.
    dom.window.fetch = (url, init) => {
      sent.push({ url, headers: { ...init.headers }, body: init.body });
      if (!url.includes("/.body/") && init.headers["X-Quorvalen-Body-Pieces"]) {
        return Promise.resolve({ ok: true, status: 204 });
      }
      return Promise.resolve(answer);
    };
    dom.window.eval(script("page_api_script"));
    await dom.window.QuorvalenShell.core.invoke("plugin:event|emit", c.args);
    const text = JSON.stringify(c.args);
    const [first, ...pieces] = sent;
    assert.equal(first.headers["Content-Type"], "application/json", c.name);
    assert.equal(pieces.length, c.pieces, c.name);
    if (!c.declared) {
      assert.equal(first.body, text, c.name);
      assert.equal(first.headers["X-Quorvalen-Body-Length"], undefined, c.name);
      continue;
    }
    const parts = sent.map((s) => Buffer.from(s.body.buffer, s.body.byteOffset, s.body.byteLength));
    assert.equal(Buffer.concat(parts).toString("utf8"), text, c.name);
    assert.equal(first.headers["X-Quorvalen-Body-Length"], String(Buffer.byteLength(text)), c.name);
  }
});

// The page API in a page whose listener of `state` and `other` records what it hears, and the
// shell's two delivery functions as the engine calls them: one event whole, or one piece of it.
function deliveringPage() {
  const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
  let id = 0;
  const json = (value) => ({ ok: true, status: 200, headers: { get: () => "application/json" }, json: () => Promise.resolve(value) });
  dom.window.fetch = () => Promise.resolve(json(++id));
  dom.window.eval(script("page_api_script"));
  const heard = [];
  const record = (entry) => heard.push({ event: entry.event, payload: JSON.parse(JSON.stringify(entry.payload)) });
  const call = (body) => dom.window.eval(`(async function (event, payload, piece, pieces) {${body}})`);
  return {
    window: dom.window,
    heard,
    listening: Promise.all([dom.window.QuorvalenShell.event.listen("state", record), dom.window.QuorvalenShell.event.listen("other", record)]),
    whole: call(script("page_event_delivery_script")),
    piece: call(script("page_event_piece_script")),
  };
}

test("an event in pieces reaches the page whole once its last piece came, and a piece that continues nothing drops what was held", async () => {
  // The states' texts, cut where characters end as the shell cuts them (by code points here).
  const text = (n) => JSON.stringify({ revision: n, names: ["é€", "🎮 player", "ü".repeat(n)] });
  const cut = (n, size) => {
    const characters = Array.from(text(n));
    const pieces = [];
    for (let at = 0; at < characters.length; at += size) pieces.push(characters.slice(at, at + size).join(""));
    return pieces;
  };
  const all = (n) => cut(n, 7).map((piece, index, pieces) => ["state", piece, index, pieces.length]);
  const some = (n, from, to) => all(n).slice(from, to);
  const cases = [
    { name: "in order", steps: [...all(1)], heard: [1], failed: 0 },
    { name: "a new state's first piece drops the half-built one", steps: [...some(1, 0, 3), ...all(2)], heard: [2], failed: 0 },
    {
      name: "the rest of a dropped state continues nothing, and the next state still comes whole",
      steps: [...some(1, 0, 3), ...all(2), ...some(1, 3), ...all(3)], heard: [2, 3], failed: all(1).length - 3,
    },
    // A fresh page (a reload) holds nothing: what comes after the first pieces continues nothing.
    { name: "on a fresh page, the rest of a state", steps: [...some(1, 2), ...all(2)], heard: [2], failed: all(1).length - 2 },
    {
      name: "a piece of another event, or counting other pieces, in the middle",
      steps: [...some(1, 0, 2), ["other", cut(1, 7)[2], 2, all(1).length], ...some(1, 3), ...all(2),
        ...some(3, 0, 2), ["state", cut(3, 7)[2], 2, 99], ...some(3, 3)],
      heard: [2], failed: 1 + (all(1).length - 3) + 1 + (all(3).length - 3),
    },
    { name: "an ordinary event between two pieces", steps: [...some(1, 0, 2), ["other", text(7)], ...some(1, 2)], heard: [7, 1], failed: 0 },
  ];
  for (const c of cases) {
    const page = deliveringPage();
    await page.listening;
    let failed = 0;
    for (const [event, payload, piece, pieces] of c.steps) {
      const delivered = piece === undefined ? page.whole(event, payload) : page.piece(event, payload, piece, pieces);
      await delivered.catch(() => failed++);
    }
    assert.deepEqual(page.heard.map((entry) => entry.payload.revision), c.heard, c.name);
    for (const entry of page.heard) assert.deepEqual(entry.payload, JSON.parse(text(entry.payload.revision)), c.name);
    assert.equal(failed, c.failed, c.name);
    // Nothing is held once the last piece was handed on or a piece was refused.
    assert.equal(page.window.__quorvalenEventPieces.text, "", c.name);
  }
});
