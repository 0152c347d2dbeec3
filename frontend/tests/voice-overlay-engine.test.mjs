// The overlay page in a real layout engine (headless Chromium): fitting rows into the window,
// placement from the position setting, the inset, narrow windows and avatar decoding. Every case
// leaves screenshots in frontend/test-artifacts/ to look at.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { Chromium, findChromium } from "./headless-chromium.mjs";
import { participant, snapshot } from "./voice-overlay-page.mjs";
import { decodePng, pngDataUrl } from "./voice-overlay-png.mjs";

const frontend = fileURLToPath(new URL("..", import.meta.url));
const artifacts = `${frontend}/test-artifacts`;
const chromium = findChromium();

// The policy the program serves the overlay page with.
const CONTENT_SECURITY_POLICY =
  "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src data:; " +
  "connect-src ipc: http://ipc.localhost; font-src 'none'; object-src 'none'; frame-src 'none'; " +
  "worker-src 'none'; base-uri 'none'; form-action 'none'";

const BACKDROP = { r: 58, g: 74, b: 92, a: 1 };
const TRANSPARENT = { r: 0, g: 0, b: 0, a: 0 };

const LONG_NAME = "Devon Ashcombe-Richter of the Northern Lights Guild";

const cases = {
  seven: snapshot(
    1,
    [
      participant("p1", { name: "Avery Quill", speaking: true, avatar: pngDataUrl(8, 8, [34, 160, 90, 255]) }),
      participant("p2", { name: "Blake Moreno", muted: true, avatar: pngDataUrl(2049, 1, [200, 40, 40, 255]) }),
      participant("p3", { name: "Casey Lindqvist", deafened: true }),
      participant("p4", { name: LONG_NAME }),
      participant("p5", { name: "\u05E0\u05D5\u05E2\u05D4 \u05DB\u05D4\u05DF" }),
      participant("p6", { name: "Finley" }),
      participant("p7", { name: "Gray", muted: true }),
    ],
    { settings: { maxUsers: 5, displayUsers: "always" } },
  ),
  corner: snapshot(
    1,
    [
      participant("c1", { name: "Harper", speaking: true }),
      participant("c2", { name: "Indigo", muted: true }),
      participant("c3", { name: "Jules" }),
    ],
    { settings: { position: { x: 1000, y: 1000 }, opacity: 80, avatarSize: "large", displayUsers: "always" } },
  ),
  cornerLong: snapshot(
    1,
    [participant("c1", { name: "Harper" }), participant("c2", { name: LONG_NAME })],
    { settings: { position: { x: 1000, y: 1000 }, displayUsers: "always" } },
  ),
  narrow: snapshot(
    1,
    [
      participant("n1", { name: LONG_NAME, muted: true }),
      participant("n2", { name: "Kai", deafened: true }),
      participant("n3", { name: "Lee" }),
      participant("n4", { name: "Morgan", speaking: true }),
    ],
    { settings: { maxUsers: 2, displayUsers: "always", avatarSize: "small" } },
  ),
};

function testShellScript(name) {
  return `(() => {
  let handler = null;
  window.QuorvalenShell = {
    event: {
      listen(event, callback) {
        if (event === "voice-overlay:state") handler = callback;
        return Promise.resolve(() => { handler = null; });
      },
    },
    core: {
      invoke(command) {
        return command === "voice_overlay_snapshot"
          ? Promise.resolve(${JSON.stringify(cases[name] ?? null)})
          : Promise.reject(new Error("unknown command"));
      },
    },
  };
  window.__overlayTest = { emit(payload) { if (handler) handler({ event: "voice-overlay:state", id: 1, payload }); } };
})();`;
}

function startServer() {
  const file = (name) => readFileSync(`${frontend}/${name}`, "utf8");
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const send = (type, body) => {
      response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": CONTENT_SECURITY_POLICY });
      response.end(body);
    };
    if (url.pathname === "/voice-overlay.html") {
      // Stands in for the shell, which puts its page API in place before any page script runs.
      const shell = `<script src="/test-shell.js?case=${encodeURIComponent(url.searchParams.get("case"))}"></script>`;
      send("text/html; charset=utf-8", file("voice-overlay.html").replace("<link ", `${shell}\n    <link `));
    } else if (url.pathname === "/voice-overlay.css") {
      send("text/css; charset=utf-8", file("voice-overlay.css"));
    } else if (url.pathname === "/voice-overlay.js") {
      send("text/javascript; charset=utf-8", file("voice-overlay.js"));
    } else if (url.pathname === "/test-shell.js") {
      send("text/javascript; charset=utf-8", testShellScript(url.searchParams.get("case")));
    } else {
      response.writeHead(url.pathname === "/favicon.ico" ? 204 : 404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Everything the checks need, read from the page once it has settled.
const MEASURE = `(async () => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  for (let i = 0; i < 200; i += 1) {
    const images = [...document.querySelectorAll(".avatar-image")];
    if (images.every((image) => !image.hidden || !image.hasAttribute("src"))) break;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await frame();
  await frame();
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const root = document.getElementById("voiceOverlay");
  const list = document.getElementById("participants");
  const overflow = document.getElementById("overflow");
  const rows = [...list.children].filter((row) => !row.hidden).map((row) => {
    const name = row.querySelector(".participant-name");
    const image = row.querySelector(".avatar-image");
    return {
      id: row.getAttribute("aria-label"),
      name: name.textContent,
      box: box(row),
      nameClipped: name.scrollWidth > name.clientWidth,
      imageShown: !image.hidden,
      imageSource: image.hasAttribute("src"),
      initialsShown: !row.querySelector(".avatar-initials").hidden,
      avatarWidth: box(row.querySelector(".avatar")).width,
      rowGap: getComputedStyle(row).columnGap,
      statusGap: getComputedStyle(row.querySelector(".participant-status")).columnGap,
      icons: [...row.querySelectorAll(".status-icon")].filter((icon) => !icon.hasAttribute("hidden")).map((icon) => box(icon).width),
    };
  });
  const first = list.querySelector("li:not([hidden])");
  let hit = null;
  if (first) {
    const r = first.getBoundingClientRect();
    const element = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    hit = element === null ? null : root.contains(element) ? "overlay" : element.tagName;
  }
  return {
    viewport: { width: innerWidth, height: innerHeight },
    rootHidden: root.hidden,
    root: box(root),
    opacity: getComputedStyle(root).opacity,
    rows,
    listGap: parseFloat(getComputedStyle(list).rowGap) || 0,
    overflow: overflow.hidden ? null : {
      box: box(overflow),
      marginTop: parseFloat(getComputedStyle(overflow).marginTop) || 0,
      lines: [...overflow.children].filter((span) => !span.hidden).map((span) => span.textContent),
    },
    hit,
    bodyInert: document.body.inert,
  };
})()`;

function insetFor({ width, height }) {
  return Math.min(16, Math.max(2, 0.02 * Math.min(width, height)));
}

function near(actual, expected, message) {
  assert.ok(Math.abs(actual - expected) <= 1, `${message}: ${actual} is not ${expected}`);
}

// The column and its overflow line stay inside the window minus the inset on every side.
function assertInsideWindow(state) {
  const inset = insetFor(state.viewport);
  const { root, viewport } = state;
  assert.ok(root.left >= inset - 0.5 && root.top >= inset - 0.5, `column starts inside the inset: ${JSON.stringify(root)}`);
  assert.ok(root.right <= viewport.width - inset + 0.5, `column ends inside the inset: ${JSON.stringify(root)}`);
  assert.ok(root.bottom <= viewport.height - inset + 0.5, `column ends inside the inset: ${JSON.stringify(root)}`);
  for (const row of state.rows) assert.ok(row.box.bottom <= root.bottom + 0.5, `row ${row.name} is cut`);
  if (state.overflow) assert.ok(state.overflow.box.bottom <= root.bottom + 0.5, "the overflow line is cut");
}

// No further row would have fitted above the overflow line.
function assertRowsFill(state) {
  const available = state.viewport.height - 2 * insetFor(state.viewport);
  const rowHeight = state.rows[0].box.height;
  const count = state.rows.length + 1;
  const needed = count * (rowHeight + state.listGap) - state.listGap + state.overflow.box.height + state.overflow.marginTop;
  assert.ok(needed > available, `${count} rows would have fitted in ${available} px`);
}

test("overlay page in headless Chromium", { skip: chromium ? false : "chromium is not installed (Debian package chromium): the real-engine layout test did not run", timeout: 180000 }, async (t) => {
  mkdirSync(artifacts, { recursive: true });
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await Chromium.launch(chromium);
  const problems = [];
  browser.on((message) => {
    if (message.method === "Runtime.exceptionThrown") problems.push(message.params.exceptionDetails.text);
    if (message.method === "Log.entryAdded" && message.params.entry.level === "error") problems.push(message.params.entry.text);
    if (message.method === "Runtime.consoleAPICalled" && message.params.type === "error") problems.push("console error");
  });

  async function resize(width, height) {
    await browser.page("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
  }

  async function open(name, width, height) {
    await resize(width, height);
    const loaded = browser.waitFor("Page.loadEventFired");
    await browser.page("Page.navigate", { url: `${origin}/voice-overlay.html?case=${name}` });
    await loaded;
    return measure();
  }

  async function measure() {
    return browser.evaluate(MEASURE);
  }

  async function capture(background) {
    await browser.page("Emulation.setDefaultBackgroundColorOverride", { color: background });
    const { data } = await browser.page("Page.captureScreenshot", { format: "png" });
    return Buffer.from(data, "base64");
  }

  // Saved over an opaque backdrop so that the white text can be read.
  async function screenshot(name) {
    writeFileSync(`${artifacts}/voice-overlay-${name}.png`, await capture(BACKDROP));
  }

  try {
    await browser.page("Page.enable");
    await browser.page("Runtime.enable");
    await browser.page("Log.enable");

    await t.test("seven participants with maxUsers 5 show five rows and the overflow line", async () => {
      const state = await open("seven", 800, 600);
      await screenshot("seven-800x600");
      assert.equal(state.rootHidden, false);
      assert.deepEqual(
        state.rows.map((row) => row.name),
        ["Avery Quill", "Blake Moreno", "Casey Lindqvist", LONG_NAME, "\u05E0\u05D5\u05E2\u05D4 \u05DB\u05D4\u05DF"],
      );
      assert.deepEqual(state.overflow?.lines, ["+2 more participants", "1 muted/deafened"]);
      const inset = insetFor(state.viewport);
      near(state.root.left, inset, "left edge at the inset");
      near(state.root.top, inset, "top edge at the inset");
      assert.ok(state.root.width <= 340.5, `column wider than 340 px: ${state.root.width}`);
      assert.equal(state.rows[3].nameClipped, true, "a long name ends in an ellipsis");
      assertInsideWindow(state);
      for (const row of state.rows) near(row.avatarWidth, 40, "medium avatars");

      const [avery, blake] = state.rows;
      assert.deepEqual([avery.imageShown, avery.initialsShown], [true, false], "a decoded avatar replaces the initials");
      assert.deepEqual([blake.imageShown, blake.initialsShown, blake.imageSource], [false, true, false], "a 2049 px avatar is dropped");
      assert.equal(state.hit === "overlay", false, "pointer hits pass through the rows");

      const painted = decodePng(await capture(TRANSPARENT));
      assert.equal(painted.pixel(790, 590)[3], 0, "the page paints nothing where it shows no row");
      const centre = painted.pixel(avery.box.left + 3 + 20, avery.box.top + 3 + 20);
      assert.ok(
        [34, 160, 90, 255].every((value, i) => Math.abs(value - centre[i]) <= 2),
        `the avatar image is drawn: ${centre}`,
      );
      assert.equal(state.bodyInert, true);
    });

    await t.test("a smaller window fits fewer rows and keeps the line inside", async () => {
      await resize(320, 240);
      const state = await measure();
      await screenshot("seven-320x240");
      assert.ok(state.rows.length >= 1 && state.rows.length < 5, `${state.rows.length} rows at 320x240`);
      assert.deepEqual(state.overflow?.lines, [`+${7 - state.rows.length} more participants`, "1 muted/deafened"]);
      assertRowsFill(state);
      assertInsideWindow(state);
    });

    await t.test("position 1000, 1000 puts the column at the inset from the bottom right corner", async () => {
      for (const [width, height] of [
        [800, 600],
        [1280, 720],
      ]) {
        const state = await open("corner", width, height);
        await screenshot(`corner-${width}x${height}`);
        const inset = insetFor(state.viewport);
        near(state.root.right, width - inset, `right edge at ${width}x${height}`);
        near(state.root.bottom, height - inset, `bottom edge at ${width}x${height}`);
        assert.equal(state.opacity, "0.8");
        for (const row of state.rows) near(row.avatarWidth, 56, "large avatars");
        assert.equal(state.overflow, null);
      }
    });

    await t.test("a column as wide as the free space stays at the inset", async () => {
      const state = await open("cornerLong", 240, 300);
      await screenshot("corner-long-240x300");
      const inset = insetFor(state.viewport);
      near(state.root.width, 240 - 2 * inset, "column width");
      near(state.root.left, inset, "left edge");
      near(state.root.bottom, 300 - inset, "bottom edge");
      assertInsideWindow(state);
    });

    await t.test("a narrow window uses the small gaps and icons and keeps the overflow line inside", async () => {
      const state = await open("narrow", 160, 300);
      await screenshot("narrow-160x300");
      assert.equal(state.rows.length, 2);
      for (const row of state.rows) {
        assert.equal(row.rowGap, "4px");
        assert.equal(row.statusGap, "1px");
        for (const width of row.icons) near(width, 14, "icon size");
      }
      assert.equal(state.rows.find((row) => row.name === LONG_NAME)?.nameClipped, true);
      assert.deepEqual(state.overflow?.lines, ["+2 more participants", "1 muted/deafened"]);
      assertInsideWindow(state);

      await resize(110, 120);
      const wrapped = await measure();
      await screenshot("narrow-110x120");
      assert.ok(wrapped.overflow.box.height > 2 * 12 * 1.35, "the overflow text wraps");
      assertRowsFill(wrapped);
      assertInsideWindow(wrapped);

      await resize(400, 300);
      const wide = await measure();
      await screenshot("narrow-400x300");
      for (const row of wide.rows) {
        assert.notEqual(row.rowGap, "4px");
        assert.equal(row.statusGap, "3px");
        for (const width of row.icons) near(width, 18, "icon size");
      }
    });

    await t.test("an update event redraws in place and a hidden snapshot hides the page", async () => {
      await open("seven", 800, 600);
      const next = structuredClone(cases.seven);
      next.revision = 2;
      next.participants = next.participants.slice(0, 3);
      await browser.evaluate(`window.__overlayTest.emit(${JSON.stringify(next)})`);
      const state = await measure();
      await screenshot("seven-update-800x600");
      assert.deepEqual(state.rows.map((row) => row.name), ["Avery Quill", "Blake Moreno", "Casey Lindqvist"]);
      assert.equal(state.overflow, null);

      await browser.evaluate(`window.__overlayTest.emit(${JSON.stringify({ ...next, revision: 3, visible: false })})`);
      assert.equal((await measure()).rootHidden, true);
    });

    assert.deepEqual(problems, [], "the page logs no errors and breaks no content security rule");
  } finally {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }
});
