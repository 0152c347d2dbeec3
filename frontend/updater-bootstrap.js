// Start page controller: reads the installed version, offers a signed update, and otherwise opens
// the web application on the first reachable route. Every failure fails open: the installed
// version starts, and when no route answers the page stays with manual choices.
//
// Native code is reached only through the page API that the shell injects as
// `window.QuorvalenShell`; any member may be missing and the page must still reach its texts.

const ROUTES = Object.freeze([
  // Hosts are the deployment's application hosts; they match the native route probe's requests.
  Object.freeze({ id: "iran", label: "Iran", url: "https://app.quorvalen-regional.example/?client=desktop" }),
  Object.freeze({ id: "global", label: "Global", url: "https://app.quorvalen.example/?client=desktop" }),
]);

const CONFIG = Object.freeze({
  checkTimeoutMs: 8000,
  outerTimeoutMs: 12000,
  routeTimeoutMs: 12000,
  failOpenDelayMs: 700,
  routes: ROUTES,
});

const UP_TO_DATE_DELAY_MS = 250;

const ELEMENT_IDS = Object.freeze([
  "status",
  "detail",
  "progress",
  "progressBar",
  "currentVersion",
  "continueButton",
  "updateButton",
  "routePanel",
  "globalRouteStatus",
  "iranRouteStatus",
  "retryRoutesButton",
  "openGlobalButton",
  "openIranButton",
]);

const UNITS = ["KB", "MB", "GB"];

export function formatBytes(value) {
  const bytes = Number(value);
  if (!Number.isFinite(bytes) || bytes < 0) return "0 B";
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let amount = bytes / 1024;
  let unit = 0;
  while (amount >= 1024 && unit < UNITS.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  return `${amount.toFixed(amount >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}

function rowsById(results) {
  const rows = new Map();
  for (const row of results) {
    if (row === null || typeof row !== "object") continue;
    rows.set(row.id == null ? "" : String(row.id), row);
  }
  return rows;
}

// Order decides, never latency: the first route is the one the trusted application lives on.
export function selectPreferredRoute(results, routes = CONFIG.routes) {
  if (!Array.isArray(results)) return null;
  const rows = rowsById(results);
  for (const route of routes) {
    const row = rows.get(route.id);
    if (row && row.reachable === true) return { ...route, probe: row };
  }
  return null;
}

function errorText(error, fallback) {
  if (error && typeof error.message === "string" && error.message) return error.message;
  const text = error == null ? "" : String(error);
  return text || fallback;
}

function memberFunction(owner, name) {
  const member = owner && owner[name];
  return typeof member === "function" ? member.bind(owner) : null;
}

export function createUpdaterBootstrap(environment) {
  const { window, document } = environment;
  const timers = environment.timers || {
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
  };
  const config = Object.freeze({ ...CONFIG, ...(environment.config || {}) });

  const elements = {};
  for (const id of ELEMENT_IDS) {
    elements[id] = document.getElementById(id);
    if (!elements[id]) throw new Error("Updater/bootstrap markup is incomplete.");
  }
  const {
    status,
    detail,
    progress,
    progressBar,
    currentVersion,
    continueButton,
    updateButton,
    routePanel,
    globalRouteStatus,
    iranRouteStatus,
    retryRoutesButton,
    openGlobalButton,
    openIranButton,
  } = elements;

  let navigated = false;
  let updateStarted = false;
  let updateDismissed = false;
  let availableUpdate = null;
  let installationAttempt = 0;
  let routeResolutionPromise = null;
  let invoke = null;
  let relaunch = null;
  let installedVersion = "";
  let startPromise = null;
  // Set while an update downloads: gives it up and continues with the installed version.
  let leaveUpdate = null;

  currentVersion.textContent = "Reading installed version…";

  function pageApi() {
    return window.QuorvalenShell || null;
  }

  function wait(ms) {
    return new Promise((resolve) => timers.setTimeout(resolve, ms));
  }

  function withTimeout(promise, timeoutMs, label) {
    return new Promise((resolve, reject) => {
      const timer = timers.setTimeout(() => reject(new Error(`${label} timed out after ${timeoutMs} ms.`)), timeoutMs);
      promise.then(
        (value) => {
          timers.clearTimeout(timer);
          resolve(value);
        },
        (error) => {
          timers.clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  function setStatus(statusText, detailText) {
    status.textContent = statusText;
    detail.textContent = detailText;
  }

  function setProgress(percent, label) {
    let value = Number(percent);
    if (Number.isNaN(value)) value = 0;
    value = Math.min(100, Math.max(0, value));
    const rounded = Math.round(value);
    progress.hidden = false;
    progressBar.style.width = `${value}%`;
    progressBar.setAttribute("aria-valuenow", String(rounded));
    progressBar.setAttribute("aria-label", label || `${rounded}%`);
  }

  function hideProgress() {
    progress.hidden = true;
    progressBar.style.width = "0%";
    progressBar.setAttribute("aria-valuenow", "0");
  }

  function setRouteStatus(element, text, stateClass) {
    element.textContent = text;
    element.className = stateClass ? `route-status ${stateClass}` : "route-status";
  }

  function closeUpdate(update) {
    if (!update || typeof update.close !== "function") return;
    Promise.resolve()
      .then(() => update.close())
      .catch((error) => console.warn("[desktop updater] could not close update resource:", error));
  }

  // Lets go of an update whose installation runs. True when the updater took the close in time to
  // stop it; false when it refused (an update already installed says so), and the installation's
  // own answer then tells what happened.
  async function stopUpdate(update) {
    if (!update || typeof update.close !== "function") return false;
    try {
      await update.close();
      return true;
    } catch (error) {
      console.warn("[desktop updater] could not stop the update:", error);
      return false;
    }
  }

  function dismissUpdate() {
    updateDismissed = true;
    const taken = availableUpdate;
    availableUpdate = null;
    updateButton.hidden = true;
    continueButton.textContent = "Open Quorvalen now";
    closeUpdate(taken);
  }

  async function readInstalledVersion() {
    const getVersion = memberFunction(pageApi() && pageApi().app, "getVersion");
    if (!getVersion) throw new Error("The native application version API is unavailable.");
    const answer = await getVersion();
    const version = String(answer ?? "")
      .trim()
      .replace(/^[vV]/, "");
    if (!version) throw new Error("The installed application version is unavailable.");
    return version;
  }

  function showInstalledVersion() {
    readInstalledVersion().then(
      (version) => {
        installedVersion = version;
        currentVersion.textContent = `Version ${version}`;
      },
      (error) => {
        currentVersion.textContent = "Version unavailable";
        console.warn("[desktop updater] installed version unavailable:", error);
      },
    );
  }

  function renderRouteRows(results) {
    const rows = rowsById(Array.isArray(results) ? results : []);
    for (const [id, element] of [
      ["global", globalRouteStatus],
      ["iran", iranRouteStatus],
    ]) {
      const row = rows.get(id);
      if (!row) {
        setRouteStatus(element, "Unavailable", "is-offline");
      } else if (row.reachable === true) {
        const latency = Number(row.latencyMs);
        const text = Number.isFinite(latency) ? `Online · ${Math.max(0, Math.round(latency))} ms` : "Online";
        setRouteStatus(element, text, "is-online");
      } else {
        setRouteStatus(element, "Offline", "is-offline");
      }
    }
  }

  function navigateToRoute(route) {
    if (!route || navigated || updateStarted) return false;
    navigated = true;
    dismissUpdate();
    setStatus(`Opening Quorvalen (${route.label})…`, "Starting the installed application.");
    // replace(): the start page must not stay in the history behind the application.
    window.location.replace(route.url);
    return true;
  }

  async function runRouteCheck() {
    hideProgress();
    routePanel.hidden = false;
    setRouteStatus(globalRouteStatus, "Checking…");
    setRouteStatus(iranRouteStatus, "Checking…");
    setStatus("Finding the best Quorvalen route…", "The route selector is running locally inside the desktop app.");

    if (!invoke) {
      setRouteStatus(globalRouteStatus, "Unknown", "is-offline");
      setRouteStatus(iranRouteStatus, "Unknown", "is-offline");
      setStatus(
        "Route check unavailable",
        "The local route checker could not start. You can retry or choose a route manually.",
      );
      return null;
    }

    let results;
    try {
      const probe = Promise.resolve().then(() => invoke("probe_startup_routes"));
      results = await withTimeout(probe, config.routeTimeoutMs, "Route check");
    } catch (error) {
      if (navigated || updateStarted) return null;
      console.warn("[desktop routes] native route check failed:", error);
      setRouteStatus(globalRouteStatus, "Unknown", "is-offline");
      setRouteStatus(iranRouteStatus, "Unknown", "is-offline");
      setStatus("Unable to check Quorvalen routes", "The local selector is still available. Retry or choose a route manually.");
      return null;
    }

    if (navigated || updateStarted) return null;
    renderRouteRows(results);
    const pick = selectPreferredRoute(results, config.routes);
    if (pick) {
      navigateToRoute(pick);
      return pick;
    }
    setStatus("Unable to reach Quorvalen", "Both automatic routes are unavailable. This local page will remain open so you can retry.");
    return null;
  }

  function resolveStartupRoute() {
    if (navigated || updateStarted) return Promise.resolve(null);
    if (routeResolutionPromise) return routeResolutionPromise;
    dismissUpdate();
    const promise = runRouteCheck().finally(() => {
      if (routeResolutionPromise === promise) routeResolutionPromise = null;
    });
    routeResolutionPromise = promise;
    return promise;
  }

  function failOpen(error) {
    if (navigated || updateDismissed || updateStarted) return;
    const message = errorText(error, "Update check failed.");
    console.warn("[desktop updater] fail-open:", message);
    hideProgress();
    updateButton.hidden = true;
    setStatus("Update check unavailable", "Continuing with the installed version and checking application routes.");
    wait(config.failOpenDelayMs).then(resolveStartupRoute);
  }

  function offerUpdate(update) {
    availableUpdate = update;
    hideProgress();
    setStatus(`Version ${update.version} is available`, update.body || "A signed Quorvalen update is ready to install.");
    updateButton.hidden = false;
    continueButton.textContent = "Open current version";
  }

  function toNumber(value) {
    const number = Number(value);
    return Number.isFinite(number) ? number : 0;
  }

  async function clearMarker() {
    try {
      await invoke("clear_post_update_foreground");
    } catch (clearError) {
      console.warn("[desktop updater] could not clear post-update marker:", clearError);
    }
  }

  async function installUpdate(update) {
    if (navigated || updateDismissed || updateStarted || !update || update !== availableUpdate) return;
    installationAttempt += 1;
    const attempt = installationAttempt;
    updateStarted = true;
    updateButton.disabled = true;
    updateButton.hidden = true;
    // A download may take long on a slow line: the installed version stays one click away.
    continueButton.disabled = false;
    continueButton.hidden = false;
    continueButton.textContent = "Continue with installed version";
    setStatus(`Updating to ${update.version}…`, update.body || "Downloading the signed update.");
    setProgress(0, "Preparing update download");

    let downloaded = 0;
    let total = 0;
    let armed = false;
    let installed = false;
    const arming = Promise.resolve().then(() => {
      if (!invoke) throw new Error("The native update state API is unavailable.");
      return invoke("arm_post_update_foreground", { targetVersion: update.version });
    });

    // Set once the user chose the installed version: resolves true when the update was stopped.
    let leaving = null;
    const leave = async () => {
      continueButton.disabled = true;
      // Releasing the update ends its download. The updater stops it only up to the moment the
      // program file is replaced; after that the close is refused and the installation goes on to
      // its own answer, which decides what the page shows and whether the marker stays.
      if (!(await stopUpdate(update))) {
        continueButton.hidden = true;
        setStatus("Installing update…", "Quorvalen will restart automatically.");
        return false;
      }
      // From here on this attempt's events and answer are ignored.
      installationAttempt += 1;
      updateStarted = false;
      availableUpdate = null;
      hideProgress();
      setStatus("Update stopped", "Continuing with the installed version.");
      // The marker of an update that will not land goes.
      if (await arming.then(() => true, () => false)) await clearMarker();
      continueButton.disabled = false;
      resolveStartupRoute();
      return true;
    };
    leaveUpdate = () => {
      leaveUpdate = null;
      leaving = leave();
      return leaving;
    };
    // Whether the installation's answer still counts: not once the user's close stopped it.
    const answerCounts = async () => !(leaving && (await leaving)) && attempt === installationAttempt;

    const onProgress = (event) => {
      if (navigated || !updateStarted || leaving || attempt !== installationAttempt || update !== availableUpdate) {
        return;
      }
      if (!event || typeof event.event !== "string") return;
      const data = event.data && typeof event.data === "object" ? event.data : {};
      if (event.event === "Started") {
        total = toNumber(data.contentLength);
        setProgress(0, total > 0 ? `0 of ${formatBytes(total)}` : "Download started");
      } else if (event.event === "Progress") {
        downloaded += toNumber(data.chunkLength);
        if (total > 0) {
          setProgress((downloaded / total) * 100, `${formatBytes(downloaded)} of ${formatBytes(total)}`);
        } else {
          setProgress(15, `${formatBytes(downloaded)} downloaded`);
        }
      } else if (event.event === "Finished") {
        // Installing takes a moment and is not left halfway.
        leaveUpdate = null;
        continueButton.hidden = true;
        continueButton.disabled = true;
        setProgress(100, "Download complete");
        setStatus("Installing update…", "Quorvalen will restart automatically.");
      }
    };

    try {
      await arming;
      armed = true;
      if (!(await answerCounts())) return;
      await update.downloadAndInstall(onProgress);
      if (!(await answerCounts())) return;
      leaveUpdate = null;
      installed = true;
      availableUpdate = null;
      // An installed update's close is refused (it can no longer be stopped) yet releases it.
      if (!leaving) Promise.resolve().then(() => update.close()).catch(() => undefined);
      setProgress(100, "Update installed");
      setStatus("Restarting Quorvalen…", "The update was installed successfully.");
      if (!relaunch) throw new Error("The native relaunch API is unavailable after installation.");
      await relaunch();
    } catch (error) {
      // Left for the installed version: leaveUpdate has done the rest.
      if (!(await answerCounts())) return;
      leaveUpdate = null;
      // Only a marker for an update that never landed is withdrawn; an installed one must stay
      // so the new version comes to the front on its first start.
      if (!installed && armed) await clearMarker();
      updateStarted = false;
      continueButton.disabled = false;
      continueButton.hidden = false;
      updateButton.disabled = false;
      hideProgress();
      if (installed) {
        continueButton.textContent = "Open Quorvalen now";
      } else {
        continueButton.textContent = "Open current version";
        updateButton.hidden = false;
      }
      setStatus(
        installed ? "Unable to restart Quorvalen" : "Update installation failed",
        errorText(error, "The update failed."),
      );
    }
  }

  function findRoute(id) {
    return config.routes.find((route) => route.id === id) || null;
  }

  async function runStart() {
    const api = pageApi();
    const check = memberFunction(api && api.updater, "check");
    relaunch = memberFunction(api && api.process, "relaunch");
    invoke = memberFunction(api && api.core, "invoke");

    showInstalledVersion();

    continueButton.addEventListener("click", () => (leaveUpdate ? leaveUpdate() : resolveStartupRoute()));
    updateButton.addEventListener("click", () => {
      if (availableUpdate) installUpdate(availableUpdate);
    });
    retryRoutesButton.addEventListener("click", () => resolveStartupRoute());
    openGlobalButton.addEventListener("click", () => navigateToRoute(findRoute("global")));
    openIranButton.addEventListener("click", () => navigateToRoute(findRoute("iran")));

    hideProgress();
    routePanel.hidden = true;
    updateButton.hidden = true;
    continueButton.textContent = "Open Quorvalen now";
    setStatus("Checking for updates…", "Verifying the latest signed Quorvalen release.");

    if (!check) {
      failOpen(new Error("The native updater API is unavailable."));
      return;
    }

    const checking = Promise.resolve().then(() => check({ timeout: config.checkTimeoutMs }));
    let update;
    try {
      update = await withTimeout(checking, config.outerTimeoutMs, "Update check");
    } catch (error) {
      // The check may still answer after the page gave up on it; release what it hands back.
      checking.then(closeUpdate, () => undefined);
      failOpen(error);
      return;
    }

    if (navigated || updateDismissed) {
      closeUpdate(update);
      return;
    }
    if (!update) {
      setStatus(
        "Quorvalen is up to date",
        installedVersion ? `Version ${installedVersion} is ready.` : "The installed version is ready.",
      );
      wait(UP_TO_DATE_DELAY_MS).then(resolveStartupRoute);
      return;
    }
    offerUpdate(update);
  }

  function start() {
    if (!startPromise) startPromise = runStart();
    return startPromise;
  }

  function getState() {
    return {
      navigated,
      updateStarted,
      decisionPending: availableUpdate !== null && !updateStarted,
      routeChecking: routeResolutionPromise !== null,
    };
  }

  return { start, resolveStartupRoute, navigateToRoute, getState };
}

function autoStart() {
  const controller = createUpdaterBootstrap({ window, document });
  Promise.resolve()
    .then(() => controller.start())
    .catch((error) => {
      console.error("[desktop bootstrap] fatal startup failure:", error);
      const status = document.getElementById("status");
      const detail = document.getElementById("detail");
      const routePanel = document.getElementById("routePanel");
      if (status) status.textContent = "Quorvalen could not start automatically";
      if (detail) {
        detail.textContent = "The bundled startup page is still available. Restart the app or choose a route manually.";
      }
      if (routePanel) routePanel.hidden = false;
    });
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", autoStart, { once: true });
  } else {
    autoStart();
  }
}
