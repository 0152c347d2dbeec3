// The theme catalog: ids, palettes, derived colours, and how it themes a document.
import { test } from "node:test";
import assert from "node:assert/strict";
import { JSDOM } from "jsdom";
import { catalogSource, indexHtml, loadCatalog, settle } from "./start-page-harness.mjs";

const themes = loadCatalog();

const PROPERTY_ORDER = [
  "--bg-primary", "--bg-secondary", "--bg-sidebar", "--bg-chat", "--bg-raised", "--bg-hover",
  "--border-color", "--control-border", "--text-primary", "--text-secondary", "--text-muted",
  "--accent-color", "--accent-hover", "--accent-secondary", "--on-primary", "--selected-bg",
  "--selected-text", "--icon-filter", "--primary-icon-filter", "--message-bg", "--message-own-bg",
  "--message-own-text", "--message-text", "--message-muted", "--message-own-muted",
  "--message-link-color", "--message-link-hover-color", "--message-own-link-color",
  "--message-own-link-hover-color", "--bubble-icon-filter", "--danger", "--danger-bg", "--on-danger",
  "--success", "--clock-color", "--warning", "--streak-color", "--streak-bg", "--shadow",
  "--shadow-lg", "--backdrop", "--font", "--font-mixed", "--radius-sm", "--radius-md", "--radius-lg",
  "--radius-xl", "--bg", "--bg2", "--bg3", "--text", "--muted", "--accent", "--accent2", "--border",
  "--admin-sidebar-bg", "--admin-topbar-bg", "--admin-panel-bg", "--admin-control-bg",
  "--admin-panel-strong",
];

const PALETTE_ORDER = [
  "warmth", "lust", "romance", "cozy", "serenity", "nostalgia", "melancholy", "euphoria", "mystery",
  "obsession", "telegram-light", "telegram-dark", "whatsapp-light", "whatsapp-dark",
];

function tokensOf(id, dark = false) {
  return themes.semanticTokens(themes.resolve(id, dark));
}

function pick(tokens, names) {
  return Object.fromEntries(names.map((name) => [name, tokens[name]]));
}

test("catalog object: frozen members in order", () => {
  assert.deepEqual(Object.keys(themes), [
    "palettes", "choices", "normalize", "resolve", "semanticTokens", "apply", "boot", "createSaver", "pickerIcon",
  ]);
  assert.ok(Object.isFrozen(themes));
  assert.ok(Object.isFrozen(themes.palettes));
  assert.ok(themes.palettes.every(Object.isFrozen));
  assert.deepEqual(themes.palettes.map((entry) => entry.id), PALETTE_ORDER);
});

test("normalize maps earlier ids and refuses everything else", () => {
  const cases = [
    ["vs-dark", "mystery"],
    ["light", "romance"],
    ["dark", "mystery"],
    ["midnight", "mystery"],
    ["galaxy", "mystery"],
    ["forest", "cozy"],
    ["ocean", "serenity"],
    ["Mystery", "telegram"],
    ["toString", "telegram"],
    ["__proto__", "telegram"],
    ["hasOwnProperty", "telegram"],
    ["telegram-dark", "telegram-dark"],
    ["whatsapp", "whatsapp"],
    ["telegram", "telegram"],
    ["warmth", "warmth"],
    [undefined, "telegram"],
    [null, "telegram"],
    ["", "telegram"],
    [42, "telegram"],
    [{}, "telegram"],
  ];
  for (const [id, expected] of cases) assert.equal(themes.normalize(id), expected, `normalize(${String(id)})`);
  assert.equal(themes.normalize(), "telegram");
});

test("resolve picks light or dark only for system-following ids", () => {
  const cases = [
    ["whatsapp", true, "whatsapp-dark"],
    ["whatsapp", false, "whatsapp-light"],
    ["telegram", true, "telegram-dark"],
    ["nonsense", true, "telegram-dark"],
    ["romance", true, "romance"],
    ["ocean", false, "serenity"],
    ["telegram-light", true, "telegram-light"],
  ];
  for (const [id, dark, expected] of cases) assert.equal(themes.resolve(id, dark).id, expected, `${id} ${dark}`);
  assert.equal(themes.resolve("telegram").id, "telegram-light");
});

test("choices: two system-following entries, then the palettes", () => {
  const { choices } = themes;
  assert.equal(choices.length, 16);
  assert.ok(Object.isFrozen(choices) && choices.every(Object.isFrozen));
  const telegramLight = themes.resolve("telegram-light");
  assert.deepEqual(choices[0], {
    ...telegramLight,
    id: "telegram",
    name: "Telegram",
    vibe: "Follows system appearance",
  });
  assert.equal(choices[0].mode, "Light");
  assert.equal(choices[0].bg, "#FFFFFF");
  assert.deepEqual(
    [choices[1].id, choices[1].name, choices[1].vibe, choices[1].primary],
    ["whatsapp", "WhatsApp", "Follows system appearance", "#075E54"],
  );
  assert.deepEqual(choices.slice(2), [...themes.palettes]);
});

test("semanticTokens yields the 60 properties in order for every palette", () => {
  for (const entry of themes.palettes) {
    const tokens = themes.semanticTokens(entry);
    assert.deepEqual(Object.keys(tokens), PROPERTY_ORDER, entry.id);
    for (const [name, value] of Object.entries(tokens)) assert.equal(typeof value, "string", `${entry.id} ${name}`);
  }
});

test("telegram palettes take their fixed roles; links still come from the palette's primary", () => {
  const dark = tokensOf("telegram", true);
  assert.deepEqual(pick(dark, ["--bg-primary", "--text-primary", "--accent-color", "--on-primary", "--bg-secondary"]), {
    "--bg-primary": "#17212b",
    "--text-primary": "#f0f5fa",
    "--accent-color": "#78baf0",
    "--on-primary": "#102c43",
    "--bg-secondary": "#1e2c3a",
  });
  assert.equal(dark["--message-own-link-color"], "#a9c4e0");
  assert.equal(dark["--shadow"], "0 4px 16px #00000024");
  assert.equal(dark["--icon-filter"], "brightness(0) invert(1)");
  assert.equal(dark["--primary-icon-filter"], "brightness(0)");

  const light = tokensOf("telegram", false);
  assert.deepEqual(pick(light, ["--bg-primary", "--text-primary", "--accent-color", "--accent-hover"]), {
    "--bg-primary": "#f5f7fa",
    "--text-primary": "#182b3b",
    "--accent-color": "#0866a6",
    "--accent-hover": "#07588e",
  });
  assert.equal(light["--message-link-color"], "#2b79c7");
  assert.equal(light["--backdrop"], "#14233359");
  assert.equal(light["--shadow-lg"], "0 18px 60px #172e4329, 0 3px 12px #172e4310");
  assert.equal(light["--primary-icon-filter"], "brightness(0) invert(1)");
  assert.equal(light["--bubble-icon-filter"], "brightness(0)");
  assert.equal(light["--font"], "'Outfit', 'Segoe UI', system-ui, var(--font-emoji, 'Segoe UI Emoji'), sans-serif");
  assert.deepEqual(pick(light, ["--radius-sm", "--radius-md", "--radius-lg", "--radius-xl"]), {
    "--radius-sm": "8px",
    "--radius-md": "12px",
    "--radius-lg": "16px",
    "--radius-xl": "20px",
  });
});

test("derived palettes", () => {
  const warmth = tokensOf("warmth");
  assert.equal(warmth["--text-primary"], "#FFF3E6", "a passing seed keeps its letters");
  assert.deepEqual(
    pick(warmth, [
      "--bg-raised", "--bg-hover", "--selected-bg", "--border-color", "--accent-hover", "--message-own-muted",
      "--message-own-link-color", "--danger-bg", "--streak-bg",
    ]),
    {
      "--bg-raised": "#423029",
      "--bg-hover": "#4a3327",
      "--selected-bg": "#553b2a",
      "--border-color": "#5a453c",
      "--accent-hover": "#f3af79",
      "--message-own-muted": "#5f3d28",
      "--message-own-link-color": "#60432b",
      "--danger-bg": "#4d352f",
      "--streak-bg": "#523b26",
    },
  );

  const romance = tokensOf("romance", true);
  assert.deepEqual(
    pick(romance, ["--text-muted", "--control-border", "--accent-color", "--message-own-text", "--danger", "--success"]),
    {
      "--text-muted": "#69525c",
      "--control-border": "#947482",
      "--accent-color": "#b75778",
      "--message-own-text": "#191919",
      "--danger": "#a52a2e",
      "--success": "#166540",
    },
  );
  assert.equal(romance["--icon-filter"], "brightness(0)", "romance is a light palette");
});

test("a foreground that no endpoint can make readable is a RangeError", () => {
  const impossible = { ...themes.resolve("warmth"), id: "custom", bg: "#000000", surface: "#ffffff" };
  assert.throws(() => themes.semanticTokens(impossible), {
    name: "RangeError",
    message: "Theme backgrounds require separate foreground tokens.",
  });
});

function bareDocument(html = "<!doctype html><html><head></head><body></body></html>") {
  return new JSDOM(html).window.document;
}

test("apply themes the root and body and returns the preference", () => {
  const document = bareDocument('<!doctype html><html class="dark keep" data-admin-theme="x"><body class="ocean keep"></body></html>');
  const root = document.documentElement;
  assert.equal(themes.apply("midnight", root, document.body, true), "mystery");
  for (const node of [root, document.body]) {
    assert.equal(node.getAttribute("data-theme"), "mystery");
    assert.equal(node.getAttribute("data-theme-preference"), "mystery");
    assert.equal(node.className, "keep");
    assert.equal(node.style.getPropertyValue("color-scheme"), "dark");
    assert.equal(node.style.getPropertyValue("--bg-primary"), "#11101E");
  }
  assert.equal(root.getAttribute("data-admin-theme"), "mystery");
  assert.equal(document.body.hasAttribute("data-admin-theme"), false);

  const plain = bareDocument();
  themes.apply("telegram", plain.documentElement, null, false);
  assert.equal(plain.documentElement.hasAttribute("data-admin-theme"), false);
  assert.equal(plain.body.hasAttribute("data-theme"), false, "no body given: only the root is themed");
  assert.equal(plain.documentElement.style.getPropertyValue("color-scheme"), "light");

  assert.equal(themes.apply("whatsapp", null, null), "whatsapp", "no root and no dark flag still answers");
});

test("apply without a dark flag asks the document's window", () => {
  const dom = new JSDOM("<!doctype html><html><body></body></html>");
  dom.window.matchMedia = (query) => ({ matches: query === "(prefers-color-scheme: dark)" });
  const { document } = dom.window;
  themes.apply("telegram", document.documentElement, document.body);
  assert.equal(document.body.getAttribute("data-theme"), "telegram-dark");
});

test("pickerIcon", () => {
  const prefix =
    '<svg class="theme-picker-glyph" aria-hidden="true" focusable="false" viewBox="0 0 24 24" fill="none" ' +
    'stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">';
  assert.equal(themes.pickerIcon("light"), `${prefix}<path d="M12 21 4 13C-1 7 6 2 12 8c6-6 13-1 8 5Z"/></svg>`);
  assert.equal(themes.pickerIcon(""), `${prefix}<path d="m2 10 19-7-4 18-6-5-3 3 1-6 8-7-10 6Z"/></svg>`);
  assert.equal(themes.pickerIcon("telegram"), themes.pickerIcon("anything else"));
  for (const entry of themes.choices) assert.match(themes.pickerIcon(entry.id), /<path d="[^"]+"\/><\/svg>$/);
});

test("a saver sends one id at a time in call order, past rejections", async () => {
  const log = [];
  const pending = new Map();
  const send = (id) => {
    log.push(`send ${id}`);
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const save = themes.createSaver(send);
  const outcomes = ["a", "b", "c"].map((id) =>
    save(id).then(
      (value) => log.push(`${id} fulfilled ${value}`),
      (error) => log.push(`${id} rejected ${error}`),
    ),
  );
  await settle();
  assert.deepEqual(log, ["send a"]);
  pending.get("a").reject("nope");
  await settle();
  assert.deepEqual(log, ["send a", "a rejected nope", "send b"]);
  pending.get("b").resolve("ok");
  await settle();
  assert.deepEqual(log, ["send a", "a rejected nope", "send b", "b fulfilled ok", "send c"]);
  pending.get("c").resolve("done");
  await Promise.all(outcomes);
  assert.equal(log.at(-1), "c fulfilled done");

  const raw = [];
  await themes.createSaver(async (id) => raw.push(id))("Not-Normalized");
  assert.deepEqual(raw, ["Not-Normalized"]);
});

// --- the catalog running as a page script -------------------------------------------------

class FakeMedia {
  constructor(dark, { legacyOnly = false } = {}) {
    this.matches = dark;
    this.listeners = [];
    if (legacyOnly) this.addEventListener = undefined;
  }

  addEventListener(type, listener) {
    if (type === "change") this.listeners.push(listener);
  }

  addListener(listener) {
    this.listeners.push(listener);
  }

  change(dark) {
    this.matches = dark;
    for (const listener of this.listeners) listener({ matches: dark });
  }
}

// Runs the catalog where the page runs it: inline at its place in the head, before the body
// exists. A probe script right after it records what the first application did.
function loadPage({ html = indexHtml, url = "http://localhost/index.html", media = new FakeMedia(false), storage = {}, session = {} } = {}) {
  const probe =
    "<script>window.__head = { body: document.body, theme: document.documentElement.getAttribute('data-theme') };</script>";
  const inlined = html.replace(
    '<script src="./assets/app-theme-catalog.js"></script>',
    () => `<script>${catalogSource}</script>${probe}`,
  );
  assert.notEqual(inlined, html, "the page loads the catalog");
  const reads = [];
  const dom = new JSDOM(inlined, {
    url,
    runScripts: "dangerously",
    beforeParse(window) {
      window.matchMedia = () => media;
      for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
      for (const [key, value] of Object.entries(session)) window.sessionStorage.setItem(key, value);
      const getItem = window.Storage.prototype.getItem;
      window.Storage.prototype.getItem = function (key) {
        reads.push(key);
        return getItem.call(this, key);
      };
    },
  });
  return { dom, window: dom.window, document: dom.window.document, media, reads };
}

function themeOf(node) {
  return [node.getAttribute("data-theme"), node.getAttribute("data-theme-preference"), node.style.getPropertyValue("color-scheme")];
}

test("start page on a dark system follows the system and ignores storage", async () => {
  const page = loadPage({ media: new FakeMedia(true), storage: { theme: "warmth" } });
  const { document, window } = page;
  assert.equal(window.__head.body, null, "the catalog ran before the body existed");
  assert.equal(window.__head.theme, "telegram-dark");
  assert.equal(typeof window.QuorvalenThemes.apply, "function");
  await settle();

  for (const node of [document.documentElement, document.body]) {
    assert.deepEqual(themeOf(node), ["telegram-dark", "telegram", "dark"]);
    assert.equal(node.style.getPropertyValue("--bg-primary"), "#17212b");
    assert.equal(node.style.getPropertyValue("--text-primary"), "#f0f5fa");
    assert.equal(node.style.getPropertyValue("--accent-color"), "#78baf0");
    assert.equal(node.style.getPropertyValue("--on-primary"), "#102c43");
  }

  page.media.change(false);
  for (const node of [document.documentElement, document.body]) {
    assert.deepEqual(themeOf(node), ["telegram-light", "telegram", "light"]);
    assert.equal(node.style.getPropertyValue("--bg-primary"), "#f5f7fa");
    assert.equal(node.style.getPropertyValue("--text-primary"), "#182b3b");
    assert.equal(node.style.getPropertyValue("--accent-color"), "#0866a6");
    assert.equal(node.style.getPropertyValue("--accent-hover"), "#07588e");
  }

  window.localStorage.setItem("theme", "lust");
  window.dispatchEvent(new window.StorageEvent("storage", { key: "theme", newValue: "lust" }));
  assert.equal(document.documentElement.getAttribute("data-theme"), "telegram-light");
  assert.deepEqual(page.reads, [], "a pinned preference reads no storage");
});

test("a system change keeps a theme the page applied later", async () => {
  const page = loadPage({ media: new FakeMedia(false, { legacyOnly: true }) });
  await settle();
  const { document, window } = page;
  window.QuorvalenThemes.apply("whatsapp", document.documentElement, document.body, false);
  page.media.change(true);
  assert.deepEqual(themeOf(document.body), ["whatsapp-dark", "whatsapp", "dark"]);
});

const unpinned = indexHtml.replace(' data-theme-default="telegram"', "");

test("an unpinned page reads the stored theme and follows storage events", async () => {
  const page = loadPage({ html: unpinned, storage: { theme: "ocean" } });
  await settle();
  const { document, window } = page;
  assert.deepEqual(themeOf(document.body), ["serenity", "serenity", "dark"]);

  window.localStorage.setItem("theme", "romance");
  window.dispatchEvent(new window.StorageEvent("storage", { key: "other" }));
  assert.equal(document.body.getAttribute("data-theme"), "serenity");
  window.dispatchEvent(new window.StorageEvent("storage", { key: "theme" }));
  assert.deepEqual(themeOf(document.body), ["romance", "romance", "light"]);

  const empty = loadPage({ html: unpinned, media: new FakeMedia(true) });
  await settle();
  assert.deepEqual(themeOf(empty.document.body), ["telegram-dark", "telegram", "dark"]);
});

function token(claims) {
  const body = Buffer.from(typeof claims === "string" ? claims : JSON.stringify(claims)).toString("base64url");
  return `header.${body}.signature`;
}

test("the dashboard reads the signed-in user's own appearance", async () => {
  const dashboard = "http://localhost/dashboard";
  const record = (userId, theme) => JSON.stringify({ userId, theme });
  const cases = [
    {
      name: "claims and record agree",
      storage: { token: token({ userId: "42" }), user: '{"id":"42"}', "quorvalen:appearance:42": record("42", "cozy") },
      expected: "cozy",
    },
    {
      name: "claims name another user",
      storage: { token: token({ userId: "42" }), user: '{"id":"41"}', "quorvalen:appearance:41": record("41", "cozy") },
      expected: "telegram",
    },
    {
      name: "record's userId is a number",
      storage: { token: token({ sub: "42" }), user: '{"_id":42}', "quorvalen:appearance:42": '{"userId":42,"theme":"cozy"}' },
      expected: "telegram",
    },
    {
      name: "token without a second part lets the record decide",
      storage: { token: "opaque", user: '{"id":"7"}', "quorvalen:appearance:7": record("7", "lust") },
      expected: "lust",
    },
    {
      name: "malformed claims are ignored",
      storage: { token: "a.%%%.b", user: '{"_id":"7"}', "quorvalen:appearance:7": record("7", "lust") },
      expected: "lust",
    },
    {
      name: "id zero falls through to _id",
      storage: { token: token({ id: 9 }), user: '{"id":0,"_id":9}', "quorvalen:appearance:9": record("9", "nostalgia") },
      expected: "nostalgia",
    },
    {
      name: "earlier ids are normalized",
      storage: { token: token({}), user: '{"id":"5"}', "quorvalen:appearance:5": record("5", "forest") },
      expected: "cozy",
    },
    { name: "no token", storage: { user: '{"id":"5"}', "quorvalen:appearance:5": record("5", "lust") }, expected: "telegram" },
    { name: "no user id", storage: { token: token({ userId: "5" }), user: "" }, expected: "telegram" },
    { name: "malformed user", storage: { token: token({}), user: "{" }, expected: "telegram" },
    {
      name: "token from the session storage",
      session: { token: token({ userId: "3" }), user: '{"id":"3"}' },
      storage: { user: '{"id":"99"}', "quorvalen:appearance:3": record("3", "euphoria") },
      expected: "euphoria",
    },
  ];
  for (const entry of cases) {
    for (const url of [dashboard, `${dashboard}/`]) {
      const page = loadPage({ html: unpinned, url, storage: entry.storage, session: entry.session });
      await settle();
      assert.equal(page.document.body.getAttribute("data-theme-preference"), entry.expected, `${entry.name} at ${url}`);
    }
  }

  const elsewhere = loadPage({ html: unpinned, url: "http://localhost/dashboard/x", storage: cases[0].storage });
  await settle();
  assert.equal(elsewhere.document.body.getAttribute("data-theme-preference"), "telegram", "only /dashboard is the dashboard");
});

test("refused storage gives the default", async () => {
  const page = loadPage({ html: unpinned, storage: { theme: "lust" } });
  await settle();
  Object.defineProperty(page.window, "localStorage", {
    get() {
      throw new page.window.DOMException("denied", "SecurityError");
    },
  });
  page.window.dispatchEvent(new page.window.StorageEvent("storage", { key: "theme" }));
  assert.equal(page.document.body.getAttribute("data-theme-preference"), "telegram");
});

test("under a CommonJS loader the catalog only exports itself", () => {
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { runScripts: "outside-only" });
  dom.window.module = { exports: {} };
  dom.window.eval(catalogSource);
  assert.equal(typeof dom.window.module.exports.boot, "function");
  assert.equal(dom.window.QuorvalenThemes, undefined);
  assert.equal(dom.window.document.documentElement.hasAttribute("data-theme"), false);
});
