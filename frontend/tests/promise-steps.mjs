// Promise helpers shared by the page test harnesses.

// A promise with its resolve and reject handed out, for answers the test gives later.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Lets every promise reaction queued so far run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
