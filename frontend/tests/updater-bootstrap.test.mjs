// The start page module: update check, offer and installation, route choice, fail-open paths.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import {
  FakeTimers,
  deferred,
  frontendDir,
  indexHtml,
  loadBootstrapModule,
  settle,
  startPageDocument,
} from "./start-page-harness.mjs";

const { createUpdaterBootstrap, formatBytes, selectPreferredRoute } = await loadBootstrapModule();

const IRAN_URL = "https://app.quorvalen-regional.example/?client=desktop";
const GLOBAL_URL = "https://app.quorvalen.example/?client=desktop";

function fakeUpdate({ version = "2.0.0", body = "", install } = {}) {
  const update = {
    version,
    body,
    closed: 0,
    progress: null,
    install: deferred(),
    close() {
      update.closed += 1;
      return Promise.resolve();
    },
    downloadAndInstall(onProgress) {
      update.progress = onProgress;
      return install ? install(onProgress) : update.install.promise;
    },
  };
  return update;
}

// A page API whose answers the test controls. Every own command lands in `calls`.
function fakeShell({ version = "1.2.3", check, probe, arm, clear, relaunch } = {}) {
  const calls = [];
  const shell = {
    core: {
      invoke(command, args) {
        calls.push([command, args]);
        if (command === "probe_startup_routes") return probe ? probe() : Promise.resolve([]);
        if (command === "arm_post_update_foreground") return arm ? arm(args) : Promise.resolve(null);
        if (command === "clear_post_update_foreground") return clear ? clear() : Promise.resolve(null);
        return Promise.reject(`Command ${command} not allowed by ACL`);
      },
    },
    app: { getVersion: () => Promise.resolve(version) },
    updater: {
      check(options) {
        calls.push(["check", options]);
        return check ? check(options) : Promise.resolve(null);
      },
    },
    process: {
      relaunch() {
        calls.push(["relaunch"]);
        return relaunch ? relaunch() : Promise.resolve();
      },
    },
  };
  return { shell, calls, probes: () => calls.filter(([name]) => name === "probe_startup_routes").length };
}

function openPage(t, shell) {
  const document = startPageDocument();
  const navigations = [];
  const window = { QuorvalenShell: shell, location: { replace: (url) => navigations.push(url) } };
  const timers = new FakeTimers();
  const warnings = t.mock.method(console, "warn", () => {});
  const controller = createUpdaterBootstrap({ window, document, timers });
  const byId = (id) => document.getElementById(id);
  const text = (id) => byId(id).textContent;
  const click = (id) => byId(id).dispatchEvent(new document.defaultView.MouseEvent("click"));
  const warned = () => warnings.mock.calls.map((call) => call.arguments);
  return { document, window, navigations, timers, controller, byId, text, click, warned };
}

function routeView(page, id) {
  const element = page.byId(id);
  return [element.textContent, element.className];
}

// A started page whose update check never answers, so route checks run from the buttons or calls.
async function startedPage(t, options = {}) {
  const fake = fakeShell({ check: () => new Promise(() => {}), ...options });
  const page = openPage(t, fake.shell);
  page.controller.start();
  await settle();
  return { page, fake };
}

test("formatBytes", () => {
  const cases = [
    [-1, "0 B"],
    [0, "0 B"],
    [Number.NaN, "0 B"],
    [Infinity, "0 B"],
    ["abc", "0 B"],
    [1023, "1023 B"],
    [1023.6, "1024 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10240, "10.0 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"],
    [1536 * 1024 * 1024, "1.50 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
    ["2048", "2.00 KB"],
  ];
  for (const [value, expected] of cases) assert.equal(formatBytes(value), expected, `formatBytes(${value})`);
});

test("selectPreferredRoute takes the first reachable route in order, never the fastest", () => {
  const iranDown = [
    { id: "iran", reachable: false, latencyMs: 0 },
    { id: "global", reachable: true, latencyMs: 900 },
  ];
  assert.equal(selectPreferredRoute(iranDown).url, GLOBAL_URL);
  assert.deepEqual(selectPreferredRoute(iranDown).probe, iranDown[1]);

  const globalFaster = [
    { id: "iran", reachable: true, latencyMs: 800 },
    { id: "global", reachable: true, latencyMs: 20 },
  ];
  const pick = selectPreferredRoute(globalFaster);
  assert.deepEqual(pick, { id: "iran", label: "Iran", url: IRAN_URL, probe: globalFaster[0] });

  assert.equal(selectPreferredRoute([{ id: "iran", reachable: "true" }, { id: "global", reachable: 1 }]), null);
  assert.equal(selectPreferredRoute({ 0: { id: "iran", reachable: true }, length: 1 }), null);
  assert.equal(selectPreferredRoute(null), null);
  assert.equal(selectPreferredRoute([null, 7, { reachable: true }]), null);
  // Of two rows with one id the later one counts.
  const repeated = [
    { id: "iran", reachable: true },
    { id: "iran", reachable: false },
  ];
  assert.equal(selectPreferredRoute(repeated), null);
  // A caller's own route list and ids compared as text.
  const custom = [{ id: "7", label: "Seven", url: "https://seven.example/" }];
  assert.equal(selectPreferredRoute([{ id: 7, reachable: true }], custom).label, "Seven");
});

test("route URLs name the deployment's application hosts", () => {
  const deployment = readFileSync(`${frontendDir}/../cmake/deployment.cmake`, "utf8");
  const host = (name) => deployment.match(new RegExp(`set\\(${name} "([^"]+)"`))[1];
  const routeUrl = (id) => selectPreferredRoute([{ id, reachable: true }]).url;
  assert.equal(routeUrl("iran"), `https://${host("QUORVALEN_HOST_REGIONAL_APP")}/?client=desktop`);
  assert.equal(routeUrl("global"), `https://${host("QUORVALEN_HOST_MAIN_APP")}/?client=desktop`);
});

test("missing markup is refused; the version line is set before start", async (t) => {
  const document = new JSDOM(indexHtml).window.document;
  document.getElementById("openIranButton").remove();
  assert.throws(
    () => createUpdaterBootstrap({ window: {}, document, timers: new FakeTimers() }),
    { message: "Updater/bootstrap markup is incomplete." },
  );

  const page = openPage(t, fakeShell().shell);
  assert.equal(page.text("currentVersion"), "Reading installed version…");
  assert.equal(page.text("status"), "Checking for updates…");
});

test("without a page API the page fails open and offers the manual routes", async (t) => {
  const page = openPage(t, undefined);
  await page.controller.start();
  await settle();
  assert.equal(page.text("status"), "Update check unavailable");
  assert.equal(page.text("detail"), "Continuing with the installed version and checking application routes.");
  assert.equal(page.text("currentVersion"), "Version unavailable");
  assert.equal(page.byId("routePanel").hidden, true);

  await page.timers.advance(699);
  assert.equal(page.text("status"), "Update check unavailable");
  await page.timers.advance(1);
  assert.equal(page.text("status"), "Route check unavailable");
  assert.equal(page.text("detail"), "The local route checker could not start. You can retry or choose a route manually.");
  assert.equal(page.byId("routePanel").hidden, false);
  assert.deepEqual(routeView(page, "iranRouteStatus"), ["Unknown", "route-status is-offline"]);
  assert.deepEqual(routeView(page, "globalRouteStatus"), ["Unknown", "route-status is-offline"]);

  const warnings = page.warned();
  assert.deepEqual(warnings.find(([prefix]) => prefix === "[desktop updater] fail-open:"), [
    "[desktop updater] fail-open:",
    "The native updater API is unavailable.",
  ]);
  const versionWarning = warnings.find(([prefix]) => prefix === "[desktop updater] installed version unavailable:");
  assert.equal(versionWarning[1].message, "The native application version API is unavailable.");

  page.click("openGlobalButton");
  assert.deepEqual(page.navigations, [GLOBAL_URL]);
  assert.equal(page.text("status"), "Opening Quorvalen (Global)…");
  assert.equal(page.text("detail"), "Starting the installed application.");
  page.click("openIranButton");
  assert.deepEqual(page.navigations, [GLOBAL_URL], "a second navigation is refused");
});

test("versions are normalised; an empty one is unavailable", async (t) => {
  const cases = [
    [" v1.2.3 ", "Version 1.2.3"],
    ["V0.9", "Version 0.9"],
    ["vv1", "Version v1"],
    [42, "Version 42"],
    ["  ", "Version unavailable"],
    ["v", "Version unavailable"],
    [null, "Version unavailable"],
  ];
  for (const [answer, expected] of cases) {
    const { shell } = fakeShell({ version: answer, check: () => new Promise(() => {}) });
    const page = openPage(t, shell);
    page.controller.start();
    await settle();
    assert.equal(page.text("currentVersion"), expected, `getVersion answered ${JSON.stringify(answer)}`);
  }
});

test("no update: up to date, then the route check after 250 ms opens Iran", async (t) => {
  const rows = [
    { id: "iran", reachable: true, latencyMs: 41.4 },
    { id: "global", reachable: true, latencyMs: 12 },
  ];
  const fake = fakeShell({ version: "v3.1.0", probe: () => Promise.resolve(rows) });
  const page = openPage(t, fake.shell);
  await page.controller.start();
  assert.deepEqual(fake.calls[0], ["check", { timeout: 8000 }]);
  assert.equal(page.text("status"), "Quorvalen is up to date");
  assert.equal(page.text("detail"), "Version 3.1.0 is ready.");
  assert.equal(fake.probes(), 0);

  await page.timers.advance(249);
  assert.equal(fake.probes(), 0);
  await page.timers.advance(1);
  assert.equal(fake.probes(), 1);
  assert.deepEqual(page.navigations, [IRAN_URL]);
  assert.equal(page.text("status"), "Opening Quorvalen (Iran)…");
  assert.deepEqual(routeView(page, "iranRouteStatus"), ["Online · 41 ms", "route-status is-online"]);
  assert.deepEqual(routeView(page, "globalRouteStatus"), ["Online · 12 ms", "route-status is-online"]);
  assert.equal(page.controller.getState().navigated, true);
});

test("up to date before the version is known says so without a number", async (t) => {
  const version = deferred();
  const { shell } = fakeShell();
  shell.app.getVersion = () => version.promise;
  const page = openPage(t, shell);
  await page.controller.start();
  assert.equal(page.text("detail"), "The installed version is ready.");
});

test("an update answer after the 12 s limit is closed and never offered", async (t) => {
  const answer = deferred();
  const fake = fakeShell({ check: () => answer.promise, probe: () => Promise.resolve([]) });
  const page = openPage(t, fake.shell);
  const started = page.controller.start();
  await page.timers.advance(11999);
  assert.equal(page.text("status"), "Checking for updates…");
  await page.timers.advance(1);
  await started;
  assert.equal(page.text("status"), "Update check unavailable");
  assert.ok(page.warned().some(([, message]) => message === "Update check timed out after 12000 ms."));

  const update = fakeUpdate();
  answer.resolve(update);
  await settle();
  assert.equal(update.closed, 1);
  assert.equal(page.byId("updateButton").hidden, true);
  assert.equal(page.controller.getState().decisionPending, false);

  await page.timers.advance(700);
  assert.equal(fake.probes(), 1);
  assert.equal(page.text("status"), "Unable to reach Quorvalen");
});

test("a failing check fails open with its message, or a default for an empty failure", async (t) => {
  const cases = [
    [() => Promise.reject(new Error("manifest unreachable")), "manifest unreachable"],
    [() => Promise.reject("plain text failure"), "plain text failure"],
    [() => Promise.reject(""), "Update check failed."],
    [
      () => {
        throw new Error("thrown at once");
      },
      "thrown at once",
    ],
  ];
  for (const [check, message] of cases) {
    const page = openPage(t, fakeShell({ check }).shell);
    await page.controller.start();
    assert.equal(page.text("status"), "Update check unavailable");
    assert.deepEqual(
      page.warned().find(([prefix]) => prefix === "[desktop updater] fail-open:"),
      ["[desktop updater] fail-open:", message],
    );
    t.mock.restoreAll();
  }
});

test("continue pressed during the check drops the late offer", async (t) => {
  const answer = deferred();
  const probe = deferred();
  const fake = fakeShell({ check: () => answer.promise, probe: () => probe.promise });
  const page = openPage(t, fake.shell);
  const started = page.controller.start();
  await settle();

  page.click("continueButton");
  assert.equal(page.text("status"), "Finding the best Quorvalen route…");
  assert.equal(page.text("detail"), "The route selector is running locally inside the desktop app.");
  assert.equal(page.controller.getState().routeChecking, true);

  const update = fakeUpdate();
  answer.resolve(update);
  await started;
  await settle();
  assert.equal(update.closed, 1);
  assert.equal(page.byId("updateButton").hidden, true);
  assert.equal(page.text("status"), "Finding the best Quorvalen route…");

  probe.resolve([{ id: "iran", reachable: false }]);
  await settle();
  assert.equal(page.text("status"), "Unable to reach Quorvalen");
  assert.equal(page.controller.getState().routeChecking, false);
  // Nothing was offered, so the later fail-open timer must not exist either.
  await page.timers.advance(20000);
  assert.equal(fake.probes(), 1);
});

test("route rows are rendered from the probe's answer", async (t) => {
  const cases = [
    {
      name: "iran offline, global reachable with a negative latency",
      rows: [
        { id: "iran", reachable: false, latencyMs: 5 },
        { id: "global", reachable: true, latencyMs: -3 },
      ],
      iran: ["Offline", "route-status is-offline"],
      global: ["Online · 0 ms", "route-status is-online"],
      opened: GLOBAL_URL,
    },
    {
      name: "reachable as text, latency missing",
      rows: [
        { id: "iran", reachable: "true", latencyMs: 10 },
        { id: "global", reachable: true },
      ],
      iran: ["Offline", "route-status is-offline"],
      global: ["Online", "route-status is-online"],
      opened: GLOBAL_URL,
    },
    {
      name: "latency not a finite number, one row missing",
      rows: [{ id: "iran", reachable: true, latencyMs: "fast" }],
      iran: ["Online", "route-status is-online"],
      global: ["Unavailable", "route-status is-offline"],
      opened: IRAN_URL,
    },
    {
      name: "latency rounded",
      rows: [
        { id: "iran", reachable: false },
        { id: "global", reachable: true, latencyMs: 899.5 },
      ],
      iran: ["Offline", "route-status is-offline"],
      global: ["Online · 900 ms", "route-status is-online"],
      opened: GLOBAL_URL,
    },
    {
      name: "reply not an array",
      rows: { iran: { reachable: true } },
      iran: ["Unavailable", "route-status is-offline"],
      global: ["Unavailable", "route-status is-offline"],
      opened: null,
    },
  ];
  for (const entry of cases) {
    const { page } = await startedPage(t, { probe: () => Promise.resolve(entry.rows) });
    const chosen = await page.controller.resolveStartupRoute();
    assert.deepEqual(routeView(page, "iranRouteStatus"), entry.iran, entry.name);
    assert.deepEqual(routeView(page, "globalRouteStatus"), entry.global, entry.name);
    assert.deepEqual(page.navigations, entry.opened ? [entry.opened] : [], entry.name);
    if (entry.opened) {
      assert.equal(chosen.url, entry.opened, entry.name);
    } else {
      assert.equal(chosen, null);
      assert.equal(page.text("status"), "Unable to reach Quorvalen");
      assert.equal(
        page.text("detail"),
        "Both automatic routes are unavailable. This local page will remain open so you can retry.",
      );
    }
  }
});

test("a failing or slow probe leaves the manual choices", async (t) => {
  for (const [name, probe, advance] of [
    ["rejected", () => Promise.reject("Route probe failed."), 0],
    ["timed out", () => new Promise(() => {}), 12000],
  ]) {
    const { page } = await startedPage(t, { probe });
    const result = page.controller.resolveStartupRoute();
    await page.timers.advance(advance);
    assert.equal(await result, null, name);
    assert.equal(page.text("status"), "Unable to check Quorvalen routes", name);
    assert.equal(page.text("detail"), "The local selector is still available. Retry or choose a route manually.");
    assert.deepEqual(routeView(page, "iranRouteStatus"), ["Unknown", "route-status is-offline"]);
    assert.deepEqual(routeView(page, "globalRouteStatus"), ["Unknown", "route-status is-offline"]);
    assert.equal(page.warned().at(-1)[0], "[desktop routes] native route check failed:");
    t.mock.restoreAll();
  }
});

test("a late probe answer after the time limit is ignored", async (t) => {
  const probe = deferred();
  const { page } = await startedPage(t, { probe: () => probe.promise });
  const result = page.controller.resolveStartupRoute();
  await page.timers.advance(12000);
  assert.equal(await result, null);
  probe.resolve([{ id: "iran", reachable: true }]);
  await settle();
  assert.deepEqual(page.navigations, []);
  assert.equal(page.text("status"), "Unable to check Quorvalen routes");
});

test("retry pressed twice runs one probe and both callers share its result", async (t) => {
  const probe = deferred();
  const { page, fake } = await startedPage(t, { probe: () => probe.promise });
  const first = page.controller.resolveStartupRoute();
  const second = page.controller.resolveStartupRoute();
  page.click("retryRoutesButton");
  page.click("retryRoutesButton");
  assert.equal(first, second);
  await settle();
  assert.equal(fake.probes(), 1);

  probe.resolve([{ id: "global", reachable: false }]);
  assert.equal(await first, null);
  assert.equal(await second, null);

  // Once it has ended, a retry probes again.
  page.click("retryRoutesButton");
  await settle();
  assert.equal(fake.probes(), 2);
});

test("an open button during a route check navigates and the check's answer is ignored", async (t) => {
  const probe = deferred();
  const { page } = await startedPage(t, { probe: () => probe.promise });
  const check = page.controller.resolveStartupRoute();
  page.click("openIranButton");
  probe.resolve([{ id: "global", reachable: true }]);
  assert.equal(await check, null);
  assert.deepEqual(page.navigations, [IRAN_URL]);
  assert.equal(page.controller.navigateToRoute({ id: "global", label: "Global", url: GLOBAL_URL }), false);
  assert.equal(page.controller.navigateToRoute(null), false);
});

async function pageWithOffer(t, options = {}) {
  const update = fakeUpdate(options.update);
  const fake = fakeShell({ check: () => Promise.resolve(update), ...options.shell });
  const page = openPage(t, fake.shell);
  await page.controller.start();
  return { page, update, fake };
}

test("an update is offered and waits for the user", async (t) => {
  const { page, update } = await pageWithOffer(t, { update: { version: "2.4.0", body: "Faster calls." } });
  assert.equal(page.text("status"), "Version 2.4.0 is available");
  assert.equal(page.text("detail"), "Faster calls.");
  assert.equal(page.byId("updateButton").hidden, false);
  assert.equal(page.text("continueButton"), "Open current version");
  assert.deepEqual(page.controller.getState(), {
    navigated: false,
    updateStarted: false,
    decisionPending: true,
    routeChecking: false,
  });
  await page.timers.advance(60000);
  assert.equal(page.text("status"), "Version 2.4.0 is available");

  const { page: plain } = await pageWithOffer(t);
  assert.equal(plain.text("detail"), "A signed Quorvalen update is ready to install.");

  // Opening the current version drops the offer.
  page.click("continueButton");
  await settle();
  assert.equal(update.closed, 1);
  assert.equal(page.byId("updateButton").hidden, true);
  assert.equal(page.text("continueButton"), "Open Quorvalen now");
  assert.equal(page.controller.getState().decisionPending, false);
});

test("installing with a known size reports progress, then relaunches", async (t) => {
  const { page, update, fake } = await pageWithOffer(t, { update: { version: "2.0.0" } });
  page.click("updateButton");
  await settle();
  assert.deepEqual(fake.calls.at(-1), ["arm_post_update_foreground", { targetVersion: "2.0.0" }]);
  assert.equal(page.text("status"), "Updating to 2.0.0…");
  assert.equal(page.text("detail"), "Downloading the signed update.");
  assert.equal(page.byId("updateButton").hidden, true);
  assert.equal(page.byId("updateButton").disabled, true);
  // The installed version stays one click away while the download runs.
  assert.equal(page.byId("continueButton").hidden, false);
  assert.equal(page.byId("continueButton").disabled, false);
  assert.equal(page.text("continueButton"), "Continue with installed version");
  assert.deepEqual(page.controller.getState(), {
    navigated: false,
    updateStarted: true,
    decisionPending: false,
    routeChecking: false,
  });

  const bar = page.byId("progressBar");
  const view = () => [bar.style.width, bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-label")];
  assert.equal(page.byId("progress").hidden, false);
  assert.deepEqual(view(), ["0%", "0", "Preparing update download"]);

  update.progress({ event: "Started", data: { contentLength: 3 * 1024 * 1024 } });
  assert.deepEqual(view(), ["0%", "0", "0 of 3.00 MB"]);
  update.progress({ event: "Progress", data: { chunkLength: 1024 * 1024 } });
  assert.equal(bar.getAttribute("aria-valuenow"), "33");
  assert.equal(bar.getAttribute("aria-label"), "1.00 MB of 3.00 MB");
  update.progress({ event: "Progress", data: {} });
  update.progress({ event: "Progress" });
  update.progress({ data: { chunkLength: 999 } });
  update.progress({ event: 7, data: { chunkLength: 999 } });
  update.progress(null);
  assert.equal(bar.getAttribute("aria-label"), "1.00 MB of 3.00 MB");
  update.progress({ event: "Progress", data: { chunkLength: 5 * 1024 * 1024 } });
  assert.deepEqual(view(), ["100%", "100", "6.00 MB of 3.00 MB"]);
  update.progress({ event: "Finished" });
  assert.deepEqual(view(), ["100%", "100", "Download complete"]);
  assert.equal(page.text("status"), "Installing update…");
  assert.equal(page.text("detail"), "Quorvalen will restart automatically.");
  // Installing is not left halfway.
  assert.equal(page.byId("continueButton").hidden, true);
  assert.equal(page.byId("continueButton").disabled, true);

  // Nothing else may start while installing.
  assert.equal(await page.controller.resolveStartupRoute(), null);
  assert.equal(page.controller.navigateToRoute({ id: "iran", label: "Iran", url: IRAN_URL }), false);

  update.install.resolve();
  await settle();
  assert.deepEqual(view(), ["100%", "100", "Update installed"]);
  assert.equal(page.text("status"), "Restarting Quorvalen…");
  assert.equal(page.text("detail"), "The update was installed successfully.");
  assert.equal(update.closed, 1);
  assert.deepEqual(fake.calls.at(-1), ["relaunch"]);
  assert.ok(!fake.calls.some(([name]) => name === "clear_post_update_foreground"));
  assert.equal(fake.probes(), 0);
});

test("installing without a size holds the bar at 15 %", async (t) => {
  const { page, update } = await pageWithOffer(t, { update: { body: "Notes" } });
  page.click("updateButton");
  await settle();
  assert.equal(page.text("detail"), "Notes");
  const bar = page.byId("progressBar");
  update.progress({ event: "Started", data: {} });
  assert.equal(bar.getAttribute("aria-label"), "Download started");
  update.progress({ event: "Started", data: { contentLength: "many" } });
  assert.equal(bar.getAttribute("aria-label"), "Download started");
  update.progress({ event: "Progress", data: { chunkLength: 512 } });
  assert.deepEqual([bar.style.width, bar.getAttribute("aria-label")], ["15%", "512 B downloaded"]);
  update.progress({ event: "Progress", data: { chunkLength: 1536 } });
  assert.deepEqual([bar.style.width, bar.getAttribute("aria-label")], ["15%", "2.00 KB downloaded"]);
  update.progress({ event: "Finished" });
  assert.equal(bar.style.width, "100%");
});

test("a refused marker fails the installation without clearing it; the offer stays", async (t) => {
  const { page, update, fake } = await pageWithOffer(t, {
    shell: { arm: () => Promise.reject("Could not save the post-update marker: No space left on device (os error 28)") },
  });
  page.click("updateButton");
  await settle();
  assert.equal(page.text("status"), "Update installation failed");
  assert.equal(page.text("detail"), "Could not save the post-update marker: No space left on device (os error 28)");
  assert.equal(update.progress, null, "nothing was downloaded");
  assert.ok(!fake.calls.some(([name]) => name === "clear_post_update_foreground"));
  assertOfferStands(page);
});

function assertOfferStands(page) {
  const updateButton = page.byId("updateButton");
  const continueButton = page.byId("continueButton");
  assert.equal(updateButton.hidden, false);
  assert.equal(updateButton.disabled, false);
  assert.equal(continueButton.hidden, false);
  assert.equal(continueButton.disabled, false);
  assert.equal(page.byId("progress").hidden, true);
  assert.equal(page.byId("progressBar").getAttribute("aria-valuenow"), "0");
  assert.equal(page.controller.getState().decisionPending, true);
}

test("a download failing after arming clears the marker and offers the update again", async (t) => {
  const { page, update, fake } = await pageWithOffer(t);
  page.click("updateButton");
  await settle();
  update.progress({ event: "Started", data: { contentLength: 100 } });
  update.install.reject(new Error("signature verification failed"));
  await settle();
  const names = fake.calls.map(([name]) => name);
  assert.deepEqual(names.slice(-2), ["arm_post_update_foreground", "clear_post_update_foreground"]);
  assert.equal(page.text("status"), "Update installation failed");
  assert.equal(page.text("detail"), "signature verification failed");
  assertOfferStands(page);

  // A straggling event of the failed attempt is ignored.
  update.progress({ event: "Progress", data: { chunkLength: 50 } });
  assert.equal(page.byId("progress").hidden, true);

  // The offer can be retried: a second attempt arms again and its events count.
  const second = deferred();
  update.install = second;
  page.click("updateButton");
  await settle();
  assert.equal(fake.calls.filter(([name]) => name === "arm_post_update_foreground").length, 2);
  update.progress({ event: "Progress", data: { chunkLength: 7 } });
  assert.equal(page.byId("progressBar").getAttribute("aria-label"), "7 B downloaded");
});

test("the installed version can be chosen while the update downloads; the download's late answer changes nothing", async (t) => {
  const { page, update, fake } = await pageWithOffer(t, {
    shell: { probe: () => Promise.resolve([{ id: "iran", reachable: true }]) },
  });
  page.click("updateButton");
  await settle();
  update.progress({ event: "Started", data: { contentLength: 100000 } });
  update.progress({ event: "Progress", data: { chunkLength: 1 } });

  page.click("continueButton");
  await settle();
  assert.equal(update.closed, 1, "releasing the update ends its download");
  const names = fake.calls.map(([name]) => name);
  assert.deepEqual(names.slice(-3), ["arm_post_update_foreground", "clear_post_update_foreground", "probe_startup_routes"]);
  assert.deepEqual(page.navigations, [IRAN_URL]);

  // The download ends as cancelled after the page has moved on: no failure is shown, nothing retried.
  update.progress({ event: "Progress", data: { chunkLength: 50 } });
  update.install.reject("The update could not be downloaded: The download was cancelled.");
  await settle();
  assert.equal(page.text("status"), "Opening Quorvalen (Iran)…");
  assert.equal(page.byId("progress").hidden, true);
  assert.equal(fake.calls.filter(([name]) => name === "clear_post_update_foreground").length, 1);
  assert.equal(update.closed, 1);
  assert.ok(!fake.calls.some(([name]) => name === "relaunch"));
});

test("a close the updater refuses leaves the page and the marker to what the installation answers", async (t) => {
  const ALREADY = "The update is already installed and can no longer be stopped.";
  const cases = [
    {
      name: "close accepted, then the install ends as stopped",
      close: () => Promise.resolve(null),
      answer: (update) => update.install.reject("The update was closed before it was installed."),
      status: "Opening Quorvalen (Iran)…",
      clears: 1,
      relaunches: 0,
    },
    {
      name: "the install's stopped answer comes before the close's",
      close: (update) => {
        update.install.reject("The update was closed before it was installed.");
        return Promise.resolve(null);
      },
      answer: () => {},
      status: "Opening Quorvalen (Iran)…",
      clears: 1,
      relaunches: 0,
    },
    {
      name: "close refused: the program was already replaced",
      close: () => Promise.reject(ALREADY),
      answer: (update) => update.install.resolve(),
      status: "Restarting Quorvalen…",
      clears: 0,
      relaunches: 1,
    },
    {
      name: "close refused for another reason, and the install then fails",
      close: () => Promise.reject(new Error("bridge lost")),
      answer: (update) => update.install.reject(new Error("disk full")),
      status: "Update installation failed",
      clears: 1,
      relaunches: 0,
    },
  ];
  for (const c of cases) {
    const { page, update, fake } = await pageWithOffer(t, {
      shell: { probe: () => Promise.resolve([{ id: "iran", reachable: true }]) },
    });
    update.close = () => {
      update.closed += 1;
      return c.close(update);
    };
    page.click("updateButton");
    await settle();
    update.progress({ event: "Started", data: { contentLength: 100 } });
    page.click("continueButton");
    await settle();
    c.answer(update);
    await settle();
    const count = (name) => fake.calls.filter(([call]) => call === name).length;
    assert.equal(page.text("status"), c.status, c.name);
    assert.equal(count("clear_post_update_foreground"), c.clears, `${c.name}: marker cleared`);
    assert.equal(count("relaunch"), c.relaunches, `${c.name}: relaunched`);
    assert.equal(update.closed, 1, `${c.name}: closed once`);
    // A refused close never shows the installed version as kept while the install runs on.
    if (c.relaunches) assert.equal(fake.probes(), 0, c.name);
  }
});

test("continuing while the marker is being armed never starts the download and withdraws the marker", async (t) => {
  const arm = deferred();
  const { page, update, fake } = await pageWithOffer(t, { shell: { arm: () => arm.promise } });
  page.click("updateButton");
  await settle();
  page.click("continueButton");
  await settle();
  assert.ok(!fake.calls.some(([name]) => name === "clear_post_update_foreground"), "nothing armed yet");
  assert.equal(fake.probes(), 0, "the routes wait for the marker");

  arm.resolve(null);
  await settle();
  assert.equal(update.progress, null, "nothing was downloaded");
  assert.equal(update.closed, 1);
  const names = fake.calls.map(([name]) => name);
  assert.deepEqual(names.slice(-2), ["clear_post_update_foreground", "probe_startup_routes"]);
  assert.equal(page.text("status"), "Unable to reach Quorvalen");
});

test("a download that ends early says why and leaves both choices", async (t) => {
  const { page, update } = await pageWithOffer(t);
  page.click("updateButton");
  await settle();
  update.progress({ event: "Started", data: { contentLength: 100000 } });
  update.install.reject(
    "The update could not be downloaded: The download was too slow: it did not finish within 67 s " +
      "(at least 16384 bytes a second are needed).",
  );
  await settle();
  assert.equal(page.text("status"), "Update installation failed");
  assert.equal(
    page.text("detail"),
    "The update could not be downloaded: The download was too slow: it did not finish within 67 s " +
      "(at least 16384 bytes a second are needed).",
  );
  assert.equal(page.text("continueButton"), "Open current version");
  assertOfferStands(page);
});

test("a failing clear is only logged", async (t) => {
  const { page, update } = await pageWithOffer(t, { shell: { clear: () => Promise.reject("clear refused") } });
  page.click("updateButton");
  await settle();
  update.install.reject("");
  await settle();
  assert.equal(page.text("detail"), "The update failed.");
  assert.deepEqual(page.warned().find(([prefix]) => prefix.includes("post-update marker")), [
    "[desktop updater] could not clear post-update marker:",
    "clear refused",
  ]);
  assertOfferStands(page);
});

test("a failed relaunch after installing keeps the marker and leads on to the routes", async (t) => {
  const { page, update, fake } = await pageWithOffer(t, {
    shell: { relaunch: () => Promise.reject(new Error("restart refused")), probe: () => Promise.resolve([]) },
  });
  page.click("updateButton");
  await settle();
  update.install.resolve();
  await settle();
  assert.equal(page.text("status"), "Unable to restart Quorvalen");
  assert.equal(page.text("detail"), "restart refused");
  assert.ok(!fake.calls.some(([name]) => name === "clear_post_update_foreground"));
  assert.equal(page.byId("updateButton").hidden, true);
  assert.equal(page.byId("continueButton").hidden, false);
  assert.equal(page.text("continueButton"), "Open Quorvalen now");
  assert.equal(page.controller.getState().decisionPending, false);

  page.click("continueButton");
  await settle();
  assert.equal(fake.probes(), 1);
  assert.equal(page.text("status"), "Unable to reach Quorvalen");
});

test("a missing relaunch or invoke is reported as such", async (t) => {
  const offered = fakeUpdate({ install: () => Promise.resolve() });
  const relaunchless = fakeShell({ check: () => Promise.resolve(offered) });
  delete relaunchless.shell.process;
  const second = openPage(t, relaunchless.shell);
  await second.controller.start();
  second.click("updateButton");
  await settle();
  assert.equal(second.text("status"), "Unable to restart Quorvalen");
  assert.equal(second.text("detail"), "The native relaunch API is unavailable after installation.");

  const invokeless = fakeShell({ check: () => Promise.resolve(fakeUpdate()) });
  delete invokeless.shell.core;
  const third = openPage(t, invokeless.shell);
  await third.controller.start();
  third.click("updateButton");
  await settle();
  assert.equal(third.text("status"), "Update installation failed");
  assert.equal(third.text("detail"), "The native update state API is unavailable.");
  assert.equal(third.byId("updateButton").hidden, false);
});

test("a failing close is logged, never thrown", async (t) => {
  const { page, update } = await pageWithOffer(t);
  update.close = () => Promise.reject(new Error("already released"));
  page.click("continueButton");
  await settle();
  const warning = page.warned().find(([prefix]) => prefix === "[desktop updater] could not close update resource:");
  assert.equal(warning[1].message, "already released");
});

test("the page module starts itself and shows the fatal texts when start fails", async (t) => {
  const dom = new JSDOM(indexHtml, { url: "http://localhost/index.html" });
  Object.defineProperty(dom.window, "QuorvalenShell", {
    get() {
      throw new Error("bridge broken");
    },
  });
  const errors = t.mock.method(console, "error", () => {});
  t.mock.method(console, "warn", () => {});
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  try {
    await loadBootstrapModule();
    await settle();
  } finally {
    delete globalThis.window;
    delete globalThis.document;
  }
  const document = dom.window.document;
  assert.equal(document.getElementById("status").textContent, "Quorvalen could not start automatically");
  assert.equal(
    document.getElementById("detail").textContent,
    "The bundled startup page is still available. Restart the app or choose a route manually.",
  );
  assert.equal(document.getElementById("routePanel").hidden, false);
  const [prefix, error] = errors.mock.calls[0].arguments;
  assert.equal(prefix, "[desktop bootstrap] fatal startup failure:");
  assert.equal(error.message, "bridge broken");
});
