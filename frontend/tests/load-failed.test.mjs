// The failed-load page: what it shows from its query and where its two buttons go.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";
import { frontendDir, pageSource } from "./start-page-harness.mjs";

const html = pageSource("load-failed.html");
const source = readFileSync(`${frontendDir}/load-failed.js`, "utf8");
// Evaluated from source text, as the start page module is: the file stays a plain browser module.
const page = await import(`data:text/javascript;base64,${Buffer.from(source).toString("base64")}`);

function open(query) {
  const dom = new JSDOM(html, { url: `http://localhost/load-failed.html${query}` });
  const replaced = [];
  const win = {
    location: { search: dom.window.location.search, href: dom.window.location.href, replace: (u) => replaced.push(u) },
  };
  const failure = page.startFailedLoadPage(win, dom.window.document);
  const element = (id) => dom.window.document.getElementById(id);
  return { failure, replaced, element };
}

test("the failed host and the engine's reason stand in the small print", () => {
  const reason = 'Error resolving "app.quorvalen-regional.example": Name or service not known';
  const query = new URLSearchParams({ url: "https://app.quorvalen-regional.example/?client=desktop", reason });
  const { element } = open(`?${query}`);
  assert.equal(element("failedHost").textContent, "Address: app.quorvalen-regional.example");
  assert.equal(element("failedReason").textContent, `Reason: ${reason}`);
});

test("markup in the reason is shown as text", () => {
  const { element } = open(`?${new URLSearchParams({ url: "https://a.example/", reason: "<b>x</b>" })}`);
  assert.equal(element("failedReason").textContent, "Reason: <b>x</b>");
  assert.equal(element("failedReason").children.length, 0);
});

test("Try again loads the same address again, Back to start page opens the start page", () => {
  const { replaced, element } = open(`?${new URLSearchParams({ url: "https://a.example:8443/p?q=1#h", reason: "r" })}`);
  element("tryAgainButton").click();
  element("startPageButton").click();
  assert.deepEqual(replaced, ["https://a.example:8443/p?q=1#h", "http://localhost/index.html"]);
});

test("only web addresses are loaded again", () => {
  const cases = [
    ["javascript:alert(1)", null],
    ["quorvalen://localhost/index.html", null],
    ["not a url", null],
    ["", null],
    ["http://a.example/", "http://a.example/"],
  ];
  for (const [url, expected] of cases) {
    assert.equal(page.retryTarget(url)?.href ?? null, expected, url);
  }
  const { replaced, element, failure } = open(`?${new URLSearchParams({ url: "javascript:alert(1)" })}`);
  assert.equal(failure.hostLine, "Address: unknown");
  assert.equal(failure.reasonLine, "Reason: unknown");
  assert.equal(element("tryAgainButton").disabled, true);
  element("tryAgainButton").click();
  assert.deepEqual(replaced, []);
});
