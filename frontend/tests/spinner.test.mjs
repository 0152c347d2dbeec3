// The start page's spinner: five steps a turn on a 320 ms timer, still with reduced motion and
// while the page is hidden.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { frontendDir } from "./start-page-harness.mjs";

const source = readFileSync(`${frontendDir}/spinner.js`, "utf8");
const spinner = await import(`data:text/javascript;base64,${Buffer.from(source).toString("base64")}`);

function fakeWindow({ reduced = false, hidden = false } = {}) {
  const listeners = { motion: [], visibility: [] };
  const timers = new Map();
  let nextTimer = 1;
  const motion = { matches: reduced, addEventListener: (type, fn) => listeners.motion.push(fn) };
  const win = {
    matchMedia: (query) => (query === "(prefers-reduced-motion: reduce)" ? motion : { matches: false }),
    document: { hidden, addEventListener: (type, fn) => type === "visibilitychange" && listeners.visibility.push(fn) },
    setInterval: (fn, ms) => (timers.set(nextTimer, { fn, ms }), nextTimer++),
    clearInterval: (id) => timers.delete(id),
  };
  return {
    win,
    timers,
    fire: () => [...timers.values()].forEach((timer) => timer.fn()),
    setReduced: (value) => ((motion.matches = value), listeners.motion.forEach((fn) => fn())),
    setHidden: (value) => ((win.document.hidden = value), listeners.visibility.forEach((fn) => fn())),
  };
}

test("a turn takes 1.6 s in five steps of 72 degrees", () => {
  const page = fakeWindow();
  const element = { style: {} };
  spinner.startSpinner(element, page.win);
  assert.deepEqual([...page.timers.values()].map((timer) => timer.ms), [320]);
  const angles = [];
  for (let i = 0; i < 5; i++) {
    page.fire();
    angles.push(element.style.transform);
  }
  assert.deepEqual(angles, [72, 144, 216, 288, 0].map((deg) => `rotate(${deg}deg)`));
});

test("reduced motion and a hidden page stop the timer; it comes back after both", () => {
  const page = fakeWindow({ reduced: true });
  const turning = spinner.startSpinner({ style: {} }, page.win);
  assert.equal(turning.isTurning(), false);
  assert.equal(page.timers.size, 0);
  page.setReduced(false);
  assert.equal(turning.isTurning(), true);
  page.setHidden(true);
  assert.equal(page.timers.size, 0);
  page.setHidden(false);
  assert.equal(page.timers.size, 1);
});
