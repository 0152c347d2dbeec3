// The page scripts the shell's opener and notification plugins put into every page: links handed
// to the opener, and the replacement Notification object.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM, VirtualConsole } from "jsdom";

const source = readFileSync(new URL("../../src/shell/plugin_page_scripts.cpp", import.meta.url), "utf8");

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

test("neither script acts without the page API", () => {
  for (const name of ["opener_page_script", "notification_page_script"]) {
    const dom = new JSDOM("<!DOCTYPE html><body></body>", { url: "https://app.example/", runScripts: "outside-only" });
    const before = dom.window.Notification;
    dom.window.eval(script(name));
    assert.equal(dom.window.Notification, before, name);
  }
});
