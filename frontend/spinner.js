/*
 * Turns the start page's spinner: one turn every 1.6 s, in five steps of 72 degrees moved by a
 * timer. A CSS animation, even a stepped one, keeps the engine in step with the display, sixty
 * wake-ups a second in both of its processes while the page waits for the user; the timer wakes it
 * only to move the spinner. Without a GPU every step is a whole repaint cycle of the engine, a few
 * milliseconds in its two processes however small the spinner, so the steps are few. With reduced
 * motion the spinner stands still, and while the page is hidden it waits.
 */
export const TURN_MS = 1600;
export const STEPS = 5;

export function startSpinner(element, win) {
  const reducedMotion =
    typeof win.matchMedia === "function" ? win.matchMedia("(prefers-reduced-motion: reduce)") : null;
  let step = 0;
  let timer = null;
  const tick = () => {
    step = (step + 1) % STEPS;
    element.style.transform = `rotate(${(step * 360) / STEPS}deg)`;
  };
  const update = () => {
    const turning = !reducedMotion?.matches && !win.document.hidden;
    if (turning && timer === null) timer = win.setInterval(tick, TURN_MS / STEPS);
    if (!turning && timer !== null) {
      win.clearInterval(timer);
      timer = null;
    }
  };
  reducedMotion?.addEventListener?.("change", update);
  win.document.addEventListener("visibilitychange", update);
  update();
  return { isTurning: () => timer !== null };
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  const spinner = document.querySelector(".spinner");
  if (spinner) startSpinner(spinner, window);
}
