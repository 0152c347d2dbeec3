// Shared pieces of the start page tests: the page's files, jsdom documents, fake timers, and a
// loader for the page module that gives a fresh instance per call.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { deferred, settle } from "./promise-steps.mjs";

export const frontendDir = fileURLToPath(new URL("..", import.meta.url));

// A page as the build embeds it: its shared-head line replaced by partials/page-head.html.
export function pageSource(name) {
  const head = readFileSync(`${frontendDir}/partials/page-head.html`, "utf8");
  const page = readFileSync(`${frontendDir}/${name}`, "utf8");
  return page.replace("    <!-- shared head: partials/page-head.html -->\n", () => head);
}

export const indexHtml = pageSource("index.html");
export const catalogSource = readFileSync(`${frontendDir}/assets/app-theme-catalog.js`, "utf8");
const bootstrapSource = readFileSync(`${frontendDir}/updater-bootstrap.js`, "utf8");

let moduleInstance = 0;

// Imported from source text: the module must stay a plain browser file, with no package "type"
// that would misdescribe the classic scripts beside it. Each call evaluates it anew, so top-level
// start-up code runs against whatever globals the caller has set.
export function loadBootstrapModule() {
  moduleInstance += 1;
  const source = `${bootstrapSource}\n//# instance ${moduleInstance}\n`;
  return import(`data:text/javascript;base64,${Buffer.from(source).toString("base64")}`);
}

// The catalog through its CommonJS path, evaluated in this realm.
export function loadCatalog() {
  const module = { exports: {} };
  new Function("module", "exports", catalogSource)(module, module.exports);
  return module.exports;
}

export { deferred, settle };

// Timers that fire only when the test moves time on.
export class FakeTimers {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.pending = new Map();
    this.setTimeout = (callback, delay = 0) => {
      const id = this.nextId++;
      this.pending.set(id, { at: this.now + Math.max(0, Number(delay) || 0), callback });
      return id;
    };
    this.clearTimeout = (id) => {
      this.pending.delete(id);
    };
  }

  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      await settle();
      let nextId = null;
      let next = null;
      for (const [id, timer] of this.pending) {
        if (timer.at <= end && (next === null || timer.at < next.at)) {
          nextId = id;
          next = timer;
        }
      }
      if (next === null) break;
      this.pending.delete(nextId);
      this.now = next.at;
      next.callback();
    }
    this.now = end;
    await settle();
  }
}

// The start page's markup in jsdom, scripts not run.
export function startPageDocument() {
  return new JSDOM(indexHtml, { url: "http://localhost/index.html" }).window.document;
}
