// The start page in a real browser engine (headless Chromium): the whole page with its font,
// theme and module, served from loopback with a stand-in for the shell's page API. The DevTools
// pipe sets the exact viewport (a headless window cannot be made narrower than 500 px) and the
// colour scheme. Saves screenshots under
// frontend/test-artifacts/start-page/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { Chromium, findChromium } from "./headless-chromium.mjs";
import { frontendDir, pageSource } from "./start-page-harness.mjs";

const chromium = findChromium();
const artifactsDir = path.join(frontendDir, "test-artifacts", "start-page");
const fontFile = path.join(frontendDir, "assets", "Outfit-Variable.woff2");

const CONTENT_TYPES = {
  ".html": "text/html",
  ".css": "text/css",
  ".js": "text/javascript",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
};

// What the shell's page API answers in each scenario. Runs in the page, so it is written out as
// source and must not close over anything here.
function installFakeShell(scenario) {
  const rows = (iran, global) => [
    { id: "iran", reachable: iran, latencyMs: 180 },
    { id: "global", reachable: global, latencyMs: 95 },
  ];
  window.QuorvalenShell = {
    core: {
      invoke(command) {
        if (command !== "probe_startup_routes") return Promise.reject(`Command ${command} not allowed by ACL`);
        if (scenario === "probe-fails") return Promise.reject("The route checker stopped.");
        return Promise.resolve(rows(false, false));
      },
    },
    app: { getVersion: () => Promise.resolve("1.4.2") },
    updater: {
      check() {
        if (scenario === "probe-fails") return Promise.reject(new Error("The update server could not be reached."));
        if (scenario !== "offer") return Promise.resolve(null);
        return Promise.resolve({
          version: "1.5.0",
          body: "Faster start-up and clearer call controls.",
          close: () => Promise.resolve(),
          downloadAndInstall: () => new Promise(() => {}),
        });
      },
    },
    process: { relaunch: () => Promise.resolve() },
  };
}

// Records what the page shows once its start-up has settled on a state that waits for the user.
function recordRenderedPage() {
  const settled = (text) =>
    ["Route check unavailable", "Unable to reach Quorvalen", "Unable to check Quorvalen routes"].includes(text) ||
    /^Version .* is available$/.test(text);
  const waitForSettled = () =>
    new Promise((resolve) => {
      const poll = () => (settled(document.getElementById("status").textContent) ? resolve() : setTimeout(poll, 25));
      poll();
    });
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  Promise.all([waitForSettled(), document.fonts.ready]).then(nextFrame).then(() => {
    const byId = (id) => document.getElementById(id);
    const box = (id) => {
      const rect = byId(id).getBoundingClientRect();
      return { top: rect.top, left: rect.left, width: rect.width, height: rect.height };
    };
    const view = {
      innerWidth: window.innerWidth,
      theme: document.documentElement.getAttribute("data-theme"),
      status: byId("status").textContent,
      detail: byId("detail").textContent,
      version: byId("currentVersion").textContent,
      routePanelShown: byId("routePanel").getClientRects().length > 0,
      progressShown: byId("progress").getClientRects().length > 0,
      iran: byId("iranRouteStatus").textContent,
      global: byId("globalRouteStatus").textContent,
      updateShown: byId("updateButton").getClientRects().length > 0,
      continueText: byId("continueButton").textContent,
      continueBox: box("continueButton"),
      updateBox: box("updateButton"),
      cardPadding: getComputedStyle(document.querySelector(".updater-card")).paddingLeft,
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      cardBackground: getComputedStyle(document.querySelector(".updater-card")).backgroundColor,
      offlineColor: getComputedStyle(byId("iranRouteStatus")).color,
      fontLoaded: document.fonts.check('16px "Outfit"'),
      noscriptShown: document.querySelector("noscript").getClientRects().length > 0,
      brandMark: (() => {
        const mark = getComputedStyle(document.querySelector(".brand-symbol"), "::before");
        return { width: mark.width, height: mark.height, mask: mark.maskImage || mark.webkitMaskImage };
      })(),
    };
    const record = document.createElement("script");
    record.type = "application/json";
    record.id = "render-record";
    record.textContent = JSON.stringify(view);
    document.body.append(record);
  });
}

function startServer() {
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const relative = path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, "");
    const file = path.join(frontendDir, relative);
    if (!file.startsWith(frontendDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    let body = relative.endsWith(".html") ? pageSource(relative) : readFileSync(file);
    if (relative === "index.html") {
      // Like the shell: the page API exists before any of the page's own scripts run.
      const scenario = url.searchParams.get("scenario");
      const api = scenario === "none" ? "" : `<script>(${installFakeShell})(${JSON.stringify(scenario)});</script>`;
      body = body
        .toString("utf8")
        .replace("<head>", () => `<head>${api}`)
        .replace("</body>", () => `<script>(${recordRenderedPage})();</script></body>`);
    }
    response.writeHead(200, { "content-type": CONTENT_TYPES[path.extname(file)] || "application/octet-stream" });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Loads the page with the given viewport and colour scheme, waits until it has recorded its
// settled state, and hands back that record and a screenshot.
async function render(browser, url, { width, height, dark }) {
  await browser.page("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });
  await browser.page("Emulation.setEmulatedMedia", {
    features: [{ name: "prefers-color-scheme", value: dark ? "dark" : "light" }],
  });
  // The tab is reused: drop the last page's record so it cannot be read as this one's.
  await browser.evaluate('document.getElementById("render-record")?.remove() ?? null');
  await browser.page("Page.navigate", { url });
  const deadline = Date.now() + 20000;
  for (;;) {
    const record = await browser.evaluate('document.getElementById("render-record")?.textContent ?? null');
    if (record) {
      const { data } = await browser.page("Page.captureScreenshot", { format: "png" });
      return { view: JSON.parse(record), png: Buffer.from(data, "base64") };
    }
    assert.ok(Date.now() < deadline, `the page did not settle: ${url}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG", `${file} is a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const LIGHT = { background: "rgb(245, 247, 250)", card: "rgb(255, 255, 255)", danger: "rgb(176, 45, 49)" };
const DARK = { background: "rgb(23, 33, 43)", card: "rgb(30, 44, 58)", danger: "rgb(255, 180, 180)" };

test("start page in headless Chromium", { skip: chromium ? false : "chromium is not installed (scripts/setup installs it)" }, async (t) => {
  assert.ok(existsSync(fontFile), `${fontFile} is missing: run scripts/setup`);
  mkdirSync(artifactsDir, { recursive: true });
  const server = await startServer();
  t.after(() => server.close());
  const browser = await Chromium.launch(chromium);
  t.after(() => browser.close());
  const base = `http://127.0.0.1:${server.address().port}`;
  const show = (scenario, viewport) => render(browser, `${base}/index.html?scenario=${scenario}`, viewport);

  await t.test("without a page API it ends on the manual route choice", async () => {
    const { view } = await show("none", { width: 1200, height: 800, dark: false });
    assert.equal(view.status, "Route check unavailable");
    assert.equal(view.version, "Version unavailable");
    assert.equal(view.routePanelShown, true);
    assert.deepEqual([view.iran, view.global], ["Unknown", "Unknown"]);
    assert.equal(view.noscriptShown, false);
  });

  await t.test("a failing route check keeps the page with the manual routes", async () => {
    const { view } = await show("probe-fails", { width: 1200, height: 800, dark: true });
    assert.equal(view.status, "Unable to check Quorvalen routes");
    assert.equal(view.detail, "The local selector is still available. Retry or choose a route manually.");
    assert.equal(view.routePanelShown, true);
  });

  const shots = [
    { name: "offline-1200x800", scenario: "offline", width: 1200, height: 800 },
    { name: "offline-480", scenario: "offline", width: 480, height: 900 },
    { name: "offer-1200x800", scenario: "offer", width: 1200, height: 800 },
    { name: "offer-480", scenario: "offer", width: 480, height: 900 },
  ];
  for (const shot of shots) {
    for (const dark of [false, true]) {
      const name = `${shot.name}-${dark ? "dark" : "light"}`;
      await t.test(name, async () => {
        const { view, png } = await show(shot.scenario, { width: shot.width, height: shot.height, dark });
        const file = path.join(artifactsDir, `${name}.png`);
        writeFileSync(file, png);
        assert.deepEqual(pngSize(file), [shot.width, shot.height]);

        const colours = dark ? DARK : LIGHT;
        assert.equal(view.innerWidth, shot.width);
        assert.equal(view.theme, dark ? "telegram-dark" : "telegram-light");
        assert.equal(view.bodyBackground, colours.background);
        assert.equal(view.cardBackground, colours.card);
        assert.equal(view.fontLoaded, true, "the Outfit font loaded");
        assert.equal(view.version, "Version 1.4.2");
        assert.equal(view.cardPadding, shot.width <= 480 ? "24px" : "32px");
        if (shot.scenario === "offline") {
          assert.equal(view.status, "Unable to reach Quorvalen");
          assert.deepEqual([view.iran, view.global], ["Offline", "Offline"]);
          assert.equal(view.offlineColor, colours.danger);
          assert.equal(view.routePanelShown, true);
        } else {
          assert.equal(view.status, "Version 1.5.0 is available");
          assert.equal(view.continueText, "Open current version");
          assert.equal(view.updateShown, true);
          assert.equal(view.routePanelShown, false);
          const stacked = view.updateBox.top > view.continueBox.top;
          assert.equal(stacked, shot.width <= 480, "decision buttons stack only on narrow windows");
        }
      });
    }
  }

  await t.test("the brand mark is drawn from its one shared file", async () => {
    const { view } = await show("offline", { width: 1200, height: 800, dark: false });
    assert.deepEqual([view.brandMark.width, view.brandMark.height], ["44px", "34px"]);
    assert.equal(view.brandMark.mask, `url("${base}/assets/brand-mark.svg")`);
    const mark = await fetch(`${base}/assets/brand-mark.svg`);
    assert.equal(mark.status, 200);
    assert.match(await mark.text(), /<path\b/);
  });

  await t.test("at 481 px the wide layout applies", async () => {
    const { view } = await show("offer", { width: 481, height: 900, dark: false });
    assert.equal(view.cardPadding, "32px");
    assert.equal(view.updateBox.top, view.continueBox.top);
  });
});
