// Loads the voice overlay page into jsdom with a fake shell API and a fake clock.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { deferred, settle as settled } from "./promise-steps.mjs";

const frontend = fileURLToPath(new URL("..", import.meta.url));
const html = readFileSync(`${frontend}/voice-overlay.html`, "utf8");
const script = readFileSync(`${frontend}/voice-overlay.js`, "utf8");

// Timers and a monotonic clock that move only when the test says so.
export class FakeClock {
  constructor(now = 1000) {
    this.now = now;
    this.timers = new Map();
    this.nextId = 1;
  }

  install(window) {
    window.setTimeout = (callback, delay = 0) => {
      const id = this.nextId++;
      this.timers.set(id, { callback, due: this.now + Math.max(0, Number(delay) || 0), delay });
      return id;
    };
    window.clearTimeout = (id) => {
      this.timers.delete(id);
    };
    Object.defineProperty(window.performance, "now", { value: () => this.now, configurable: true });
  }

  pendingDelays() {
    return [...this.timers.values()].map((timer) => timer.delay);
  }

  advance(ms) {
    const target = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.due <= target && (next === null || timer.due < next[1].due)) next = [id, timer];
      }
      if (next === null) break;
      this.timers.delete(next[0]);
      this.now = next[1].due;
      next[1].callback();
    }
    this.now = target;
  }
}

// The shell's page API as the overlay page uses it. By default both calls answer at once.
export class FakeShell {
  constructor({ snapshot = null, listen, invoke } = {}) {
    this.handlers = [];
    this.listenCalls = [];
    this.invokeCalls = [];
    this.unlistenCalls = 0;
    this.snapshot = snapshot;
    this.listenResult = listen;
    this.invokeResult = invoke;
    const shell = this;
    this.api = {
      event: {
        listen(name, handler) {
          shell.listenCalls.push(name);
          shell.handlers.push(handler);
          if (shell.listenResult) return shell.listenResult;
          return Promise.resolve(() => {
            shell.unlistenCalls += 1;
          });
        },
      },
      core: {
        invoke(name, ...rest) {
          shell.invokeCalls.push([name, ...rest]);
          if (shell.invokeResult) return shell.invokeResult;
          return shell.snapshot === null ? Promise.reject(new Error("no snapshot")) : Promise.resolve(shell.snapshot);
        },
      },
    };
  }

  emit(payload) {
    for (const handler of this.handlers) handler({ event: "voice-overlay:state", id: 1, payload });
  }
}

export { deferred, settled };

export async function openOverlayPage({ shell = new FakeShell(), api = shell.api, clock = new FakeClock() } = {}) {
  const dom = new JSDOM(html, { runScripts: "outside-only", url: "http://localhost/voice-overlay.html" });
  const { window } = dom;
  clock.install(window);
  if (api !== undefined) window.QuorvalenShell = api;
  window.eval(script);
  await settled();
  return new OverlayPage(window, shell, clock);
}

export class OverlayPage {
  constructor(window, shell, clock) {
    this.window = window;
    this.document = window.document;
    this.shell = shell;
    this.clock = clock;
    this.root = this.document.getElementById("voiceOverlay");
    this.list = this.document.getElementById("participants");
    this.overflow = this.document.getElementById("overflow");
  }

  async emit(payload) {
    this.shell.emit(payload);
    await settled();
  }

  rows() {
    return [...this.list.children];
  }

  row(name) {
    return this.rows().find((element) => element.querySelector(".participant-name").textContent === name);
  }

  // Names of the rows that are shown, top to bottom; empty when the root is hidden.
  shownNames() {
    if (this.root.hidden) return [];
    return this.rows()
      .filter((element) => !element.hidden)
      .map((element) => element.querySelector(".participant-name").textContent);
  }

  overflowLines() {
    if (this.overflow.hidden) return null;
    const status = this.document.getElementById("overflowStatus");
    return [this.document.getElementById("overflowCount").textContent, status.hidden ? null : status.textContent];
  }
}

export function participant(id, fields = {}) {
  return { id, name: id, avatar: null, speaking: false, muted: false, deafened: false, ...fields };
}

export function overlaySettings(fields = {}) {
  return {
    enabled: true,
    position: { x: 0, y: 0 },
    opacity: 100,
    avatarSize: "medium",
    displayNames: "always",
    displayUsers: "always",
    maxUsers: 25,
    disabledGameIds: [],
    ...fields,
  };
}

export function snapshot(revision, participants, { settings = {}, ...fields } = {}) {
  return { revision, enabled: true, visible: true, settings: overlaySettings(settings), participants, ...fields };
}
