/*
 * The page window main shows when a remote page could not be loaded. The program opens it with the
 * failed address and the engine's reason in the query ("url", "reason"). The page only navigates:
 * "Try again" loads that address again, "Back to start page" opens the start page, which then
 * checks for updates and routes as on every start.
 */

// Only a web address is loaded again: anything else in the query (a script URL, say) is ignored.
export function retryTarget(text) {
  let url;
  try {
    url = new URL(String(text ?? ""));
  } catch {
    return null;
  }
  return url.protocol === "https:" || url.protocol === "http:" ? url : null;
}

export function describeFailure(search) {
  const params = new URLSearchParams(search);
  const target = retryTarget(params.get("url"));
  const reason = (params.get("reason") ?? "").trim();
  return {
    target,
    hostLine: target ? `Address: ${target.host}` : "Address: unknown",
    reasonLine: `Reason: ${reason || "unknown"}`,
  };
}

export function startFailedLoadPage(win, doc) {
  const failure = describeFailure(win.location.search);
  doc.getElementById("failedHost").textContent = failure.hostLine;
  doc.getElementById("failedReason").textContent = failure.reasonLine;
  const tryAgain = doc.getElementById("tryAgainButton");
  tryAgain.disabled = failure.target === null;
  tryAgain.addEventListener("click", () => {
    if (failure.target) win.location.replace(failure.target.href);
  });
  doc.getElementById("startPageButton").addEventListener("click", () => {
    win.location.replace(new URL("index.html", win.location.href).href);
  });
  return failure;
}

if (typeof window !== "undefined" && typeof document !== "undefined") {
  startFailedLoadPage(window, document);
}
