// Rows of the overlay page: reuse, states, the silent hold, names, avatars, limits and leaving.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeShell, deferred, openOverlayPage, participant, settled, snapshot } from "./voice-overlay-page.mjs";

async function pageShowing(first) {
  return openOverlayPage({ shell: new FakeShell({ snapshot: first }) });
}

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";

function part(row, selector) {
  return row.querySelector(selector);
}

// Stubs the sizes that jsdom does not compute: the window, row and overflow heights, the column.
function stubLayout(page, { width = 1024, height = 768, rowHeight = 0, overflowHeight = () => 0, root } = {}) {
  const { window } = page;
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: height, configurable: true });
  const box = (h, w = 0) => ({ x: 0, y: 0, top: 0, left: 0, width: w, height: h, right: w, bottom: h });
  window.HTMLLIElement.prototype.getBoundingClientRect = () => box(rowHeight);
  page.overflow.getBoundingClientRect = () => box(overflowHeight(page));
  if (root) page.root.getBoundingClientRect = () => box(root.height, root.width);
}

test("rows are kept per id, made for new ids and dropped for missing ones", async () => {
  const page = await pageShowing(snapshot(1, [participant("a"), participant("b", { avatar: PNG }), participant("c")]));
  const [a, b, c] = page.rows();
  const aText = part(a, ".participant-name").firstChild;
  const bImage = part(b, ".avatar-image");
  assert.equal(bImage.getAttribute("src"), PNG);

  await page.emit(snapshot(2, [participant("c"), participant("a"), participant("d")]));
  const rows = page.rows();
  assert.equal(rows.length, 3);
  assert.equal(rows[0], a);
  assert.equal(rows[1], c);
  assert.equal(b.isConnected, false);
  assert.equal(bImage.hasAttribute("src"), false);
  assert.equal(part(a, ".participant-name").firstChild, aText, "an unchanged name is not rewritten");
  // Rows keep the order in which their ids were first seen, not the snapshot's.
  assert.deepEqual(page.shownNames(), ["a", "c", "d"]);

  await page.emit(snapshot(3, [participant("b")]));
  assert.deepEqual(page.shownNames(), ["b"]);
  assert.notEqual(page.rows()[0], b, "a returning id gets a new row");
});

test("speaking, muted and deafened set the classes, icons and label", async (t) => {
  const cases = [
    [{}, { speaking: false, blocked: false, muted: false, deafened: false, label: "a" }],
    [{ speaking: true }, { speaking: true, blocked: false, muted: false, deafened: false, label: "a, Speaking" }],
    [{ muted: true }, { speaking: false, blocked: true, muted: true, deafened: false, label: "a, Microphone muted" }],
    [
      { muted: true, speaking: true },
      { speaking: false, blocked: true, muted: true, deafened: false, label: "a, Microphone muted" },
    ],
    [
      { deafened: true, speaking: true },
      { speaking: false, blocked: true, muted: false, deafened: true, label: "a, Deafened" },
    ],
    [
      { muted: true, deafened: true },
      { speaking: false, blocked: true, muted: false, deafened: true, label: "a, Microphone muted, Deafened" },
    ],
  ];
  for (const [flags, expected] of cases) {
    await t.test(JSON.stringify(flags), async () => {
      const page = await pageShowing(snapshot(1, [participant("a", flags)]));
      const row = page.rows()[0];
      const [mutedIcon, deafenedIcon] = row.querySelectorAll(".status-icon");
      assert.equal(row.classList.contains("is-speaking"), expected.speaking);
      assert.equal(row.classList.contains("is-blocked"), expected.blocked);
      assert.equal(mutedIcon.hasAttribute("hidden"), !expected.muted);
      assert.equal(deafenedIcon.hasAttribute("hidden"), !expected.deafened);
      assert.equal(part(row, ".participant-status").hidden, !expected.blocked);
      assert.equal(row.getAttribute("aria-label"), expected.label);
    });
  }
});

test("row markup and icons", async () => {
  const page = await pageShowing(snapshot(1, [participant("a")]));
  const row = page.rows()[0];
  assert.equal(row.tagName, "LI");
  assert.equal(row.className, "participant");
  assert.deepEqual(
    [...row.children].map((child) => child.className),
    ["avatar", "participant-name", "participant-status"],
  );
  const avatar = part(row, ".avatar");
  assert.equal(avatar.getAttribute("aria-hidden"), "true");
  assert.deepEqual([...avatar.children].map((child) => child.className), ["avatar-initials", "avatar-image"]);
  const image = part(row, ".avatar-image");
  assert.equal(image.getAttribute("alt"), "");
  assert.equal(image.getAttribute("draggable"), "false");
  assert.equal(image.getAttribute("decoding"), "async");
  assert.equal(part(row, ".participant-name").getAttribute("dir"), "auto");
  const icons = [...part(row, ".participant-status").children].map((icon) => ({
    viewBox: icon.getAttribute("viewBox"),
    hidden: icon.getAttribute("aria-hidden"),
    className: icon.getAttribute("class"),
    paths: [...icon.querySelectorAll("path")].map((path) => path.getAttribute("d")),
  }));
  const icon = (paths) => ({ viewBox: "0 0 24 24", hidden: "true", className: "status-icon", paths });
  assert.deepEqual(icons, [
    icon([
      "M3 3l18 18",
      "M9 9v3a3 3 0 0 0 5.1 2.1M15 9.3V5a3 3 0 0 0-5.9-.6",
      "M17 16.95A7 7 0 0 1 5 12v-1m14 1v1a7 7 0 0 1-.1 1.2",
      "M12 19v3",
    ]),
    icon([
      "M3 14v-2a9 9 0 0 1 18 0v2",
      "M18 13h1a2 2 0 0 1 2 2v1a2 2 0 0 1-2 2h-1zM6 13H5a2 2 0 0 0-2 2v1a2 2 0 0 0 2 2h1z",
      "M3 3l18 18",
    ]),
  ]);
  assert.equal(icons.every((entry) => entry.paths.length > 0), true);
});

test("displayUsers speaking: a silent joiner stays hidden; a speaker is held 4000 ms after stopping", async () => {
  const settings = { displayUsers: "speaking" };
  const page = await pageShowing(snapshot(1, [participant("a")], { settings }));
  assert.equal(page.root.hidden, false);
  assert.deepEqual(page.shownNames(), []);
  assert.deepEqual(page.clock.pendingDelays(), []);

  await page.emit(snapshot(2, [participant("a", { speaking: true })], { settings }));
  assert.deepEqual(page.shownNames(), ["a"]);
  assert.equal(page.rows()[0].classList.contains("is-idle"), false);

  page.clock.advance(500);
  await page.emit(snapshot(3, [participant("a")], { settings }));
  assert.deepEqual(page.shownNames(), ["a"]);
  assert.equal(page.rows()[0].classList.contains("is-idle"), true);
  assert.deepEqual(page.clock.pendingDelays(), [4000]);

  page.clock.advance(3999);
  assert.deepEqual(page.shownNames(), ["a"]);
  page.clock.advance(1);
  assert.deepEqual(page.shownNames(), []);
  assert.deepEqual(page.clock.pendingDelays(), []);
});

test("displayUsers active: muted and deafened stay, silent rows are held, then hidden", async () => {
  const settings = { displayUsers: "active" };
  const everyone = (flags = {}) => [
    participant("silent"),
    participant("speaker", { speaking: true }),
    participant("muted", { muted: true, ...flags }),
    participant("deaf", { deafened: true }),
  ];
  const page = await pageShowing(snapshot(1, everyone(), { settings }));
  assert.deepEqual(page.shownNames(), ["speaker", "muted", "deaf", "silent"], "important rows come first");
  assert.equal(page.row("silent").classList.contains("is-idle"), true);
  assert.equal(page.row("muted").classList.contains("is-idle"), false);

  page.clock.advance(1000);
  await page.emit(snapshot(2, everyone({ muted: false }), { settings }));
  assert.deepEqual(page.shownNames(), ["speaker", "deaf", "silent", "muted"]);
  assert.deepEqual(page.clock.pendingDelays(), [3000], "the timer aims at the earliest hold that ends");

  page.clock.advance(3000);
  assert.deepEqual(page.shownNames(), ["speaker", "deaf", "muted"]);
  assert.deepEqual(page.clock.pendingDelays(), [1000]);
  page.clock.advance(1000);
  assert.deepEqual(page.shownNames(), ["speaker", "deaf"]);
  assert.deepEqual(page.clock.pendingDelays(), []);
});

test("displayUsers always: every row shows and none fades", async () => {
  const participants = [participant("a"), participant("b", { muted: true }), participant("c", { speaking: true })];
  const page = await pageShowing(snapshot(1, participants, { settings: { displayUsers: "always" } }));
  assert.deepEqual(page.shownNames(), ["c", "a", "b"]);
  assert.equal(page.rows().some((row) => row.classList.contains("is-idle")), false);
  assert.deepEqual(page.clock.pendingDelays(), []);
  page.clock.advance(10000);
  assert.deepEqual(page.shownNames(), ["c", "a", "b"]);
});

test("a held row that speaks again loses the fade and the hold restarts when it stops", async () => {
  const settings = { displayUsers: "active" };
  const page = await pageShowing(snapshot(1, [participant("a")], { settings }));
  page.clock.advance(3000);
  await page.emit(snapshot(2, [participant("a", { speaking: true })], { settings }));
  assert.equal(page.rows()[0].classList.contains("is-idle"), false);
  page.clock.advance(3000);
  await page.emit(snapshot(3, [participant("a")], { settings }));
  page.clock.advance(3999);
  assert.deepEqual(page.shownNames(), ["a"]);
  page.clock.advance(1);
  assert.deepEqual(page.shownNames(), []);
});

test("shown names and initials", async (t) => {
  const cases = [
    ["alice", "alice", "AL"],
    ["  bob  ", "bob", "BO"],
    ["x", "x", "X"],
    ["   ", "Participant", "PA"],
    ["", "Participant", "PA"],
    ["élan", "élan", "ÉL"],
    ["\u{1F600}\u{1F603}x", "\u{1F600}\u{1F603}x", "\u{1F600}\u{1F603}"],
    ["\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC"],
  ];
  for (const [name, shown, initials] of cases) {
    await t.test(JSON.stringify(name), async () => {
      const page = await pageShowing(snapshot(1, [participant("a", { name })]));
      const row = page.rows()[0];
      assert.equal(part(row, ".participant-name").textContent, shown);
      assert.equal(part(row, ".avatar-initials").textContent, initials);
      assert.equal(row.getAttribute("aria-label"), shown);
    });
  }

  await t.test("a new name replaces the text and the initials", async () => {
    const page = await pageShowing(snapshot(1, [participant("a", { name: "old" })]));
    await page.emit(snapshot(2, [participant("a", { name: "new name" })]));
    const row = page.rows()[0];
    assert.equal(part(row, ".participant-name").textContent, "new name");
    assert.equal(part(row, ".avatar-initials").textContent, "NE");
  });
});

test("displayNames decides when names show", async (t) => {
  const cases = [
    ["always", { silent: true, speaker: true }],
    ["speaking", { silent: false, speaker: true }],
    ["never", { silent: false, speaker: false }],
  ];
  for (const [displayNames, shown] of cases) {
    await t.test(displayNames, async () => {
      const participants = [participant("silent"), participant("speaker", { speaking: true })];
      const page = await pageShowing(snapshot(1, participants, { settings: { displayNames } }));
      for (const [name, visible] of Object.entries(shown)) {
        assert.equal(part(page.row(name), ".participant-name").hidden, !visible, name);
      }
    });
  }
});

test("avatar texts the page uses and the ones it leaves out", async (t) => {
  const payload = (length) => "A".repeat(length);
  // With a 22-byte prefix and a payload in fours, 32766 is the longest text under the bound.
  const longest = `data:image/png;base64,${payload(32744)}`;
  const cases = [
    [PNG, true],
    ["data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==", true],
    ["data:image/webp;base64,UklGRiQAAABXRUJQVlA4", true],
    ["data:image/png;base64,AA==", true],
    [longest, true],
    [`${longest}AAAA`, false],
    ["data:image/gif;base64,R0lGODlh", false],
    ["data:image/jpg;base64,/9j/4AAQ", false],
    ["data:image/PNG;base64,iVBORw0K", false],
    ["data:image/png;base64,iVBORw0", false],
    ["data:image/png;base64,A===", false],
    ["data:image/png;base64,", false],
    ["data:image/png;base64,iVB Rw0K", false],
    ["data:image/png;base64,iVB\nRw0K", false],
    ["data:image/png;base64,iVB_Rw0-", false],
    ["data:image/png,iVBORw0K", false],
    ["data:image/png;charset=x;base64,iVBORw0K", false],
    ["https://cdn.example/a.png", false],
    ["", false],
  ];
  for (const [avatar, used] of cases) {
    await t.test(avatar.length > 60 ? `${avatar.slice(0, 30)}... (${avatar.length})` : JSON.stringify(avatar), async () => {
      const page = await pageShowing(snapshot(1, [participant("a", { avatar })]));
      const row = page.rows()[0];
      const image = part(row, ".avatar-image");
      assert.equal(image.getAttribute("src"), used ? avatar : null);
      assert.equal(image.hidden, true, "the image waits for its load");
      assert.equal(part(row, ".avatar-initials").hidden, false);
    });
  }
});

test("avatar images show only after loading at 1 to 2048 pixels a side", async (t) => {
  function load(image, width, height) {
    Object.defineProperty(image, "naturalWidth", { value: width, configurable: true });
    Object.defineProperty(image, "naturalHeight", { value: height, configurable: true });
    image.dispatchEvent(new image.ownerDocument.defaultView.Event("load"));
  }
  const cases = [
    [1, 1, true],
    [2048, 2048, true],
    [64, 2048, true],
    [0, 64, false],
    [64, 0, false],
    [2049, 64, false],
    [64, 2049, false],
  ];
  for (const [width, height, usable] of cases) {
    await t.test(`${width}x${height}`, async () => {
      const page = await pageShowing(snapshot(1, [participant("a", { avatar: PNG })]));
      const row = page.rows()[0];
      const image = part(row, ".avatar-image");
      load(image, width, height);
      assert.equal(image.hidden, !usable);
      assert.equal(part(row, ".avatar-initials").hidden, usable);
      assert.equal(image.getAttribute("src"), usable ? PNG : null);
    });
  }

  await t.test("a failed decode shows the initials", async () => {
    const page = await pageShowing(snapshot(1, [participant("a", { avatar: PNG })]));
    const image = part(page.rows()[0], ".avatar-image");
    image.dispatchEvent(new page.window.Event("error"));
    assert.equal(image.hidden, true);
    assert.equal(image.hasAttribute("src"), false);
    assert.equal(part(page.rows()[0], ".avatar-initials").hidden, false);
  });

  await t.test("a load without a source is ignored", async () => {
    const page = await pageShowing(snapshot(1, [participant("a")]));
    const image = part(page.rows()[0], ".avatar-image");
    load(image, 64, 64);
    assert.equal(image.hidden, true);
    assert.equal(part(page.rows()[0], ".avatar-initials").hidden, false);
  });

  await t.test("the same avatar keeps the shown image; a new one waits for its load; none drops it", async () => {
    const page = await pageShowing(snapshot(1, [participant("a", { avatar: PNG })]));
    const row = page.rows()[0];
    const image = part(row, ".avatar-image");
    load(image, 64, 64);
    await page.emit(snapshot(2, [participant("a", { avatar: PNG, speaking: true })]));
    assert.equal(image.hidden, false);

    const other = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA";
    await page.emit(snapshot(3, [participant("a", { avatar: other })]));
    assert.equal(image.hidden, true);
    assert.equal(part(row, ".avatar-initials").hidden, false);
    assert.equal(image.getAttribute("src"), other);

    await page.emit(snapshot(4, [participant("a")]));
    assert.equal(image.hasAttribute("src"), false);
    assert.equal(image.hidden, true);
  });
});

test("maxUsers cuts the list and the overflow line counts the rest", async (t) => {
  const people = (count, flags = {}) =>
    Array.from({ length: count }, (_, i) => participant(`p${i + 1}`, flags[`p${i + 1}`] ?? {}));
  const speakers = (count) =>
    Object.fromEntries(Array.from({ length: count }, (_, i) => [`p${i + 1}`, { speaking: true }]));
  const cases = [
    ["7 with maxUsers 5", people(7), 5, ["+2 more participants", null]],
    ["6 with maxUsers 5", people(6), 5, ["+1 more participant", null]],
    ["5 with maxUsers 5", people(5), 5, null],
    ["3 with maxUsers 1", people(3), 1, ["+2 more participants", null]],
    [
      "hidden speaker and hidden muted",
      people(7, { ...speakers(6), p7: { muted: true } }),
      5,
      ["+2 more participants", "1 speaking \u00b7 1 muted/deafened"],
    ],
    [
      "hidden muted and deafened only",
      people(7, { p6: { deafened: true }, p7: { muted: true } }),
      5,
      ["+2 more participants", "2 muted/deafened"],
    ],
    [
      "hidden speakers only",
      people(8, { p1: { speaking: true }, p2: { speaking: true }, p3: { speaking: true } }),
      2,
      ["+6 more participants", "1 speaking"],
    ],
  ];
  for (const [name, participants, maxUsers, lines] of cases) {
    await t.test(name, async () => {
      const settings = { maxUsers, displayUsers: "always" };
      const page = await pageShowing(snapshot(1, participants, { settings }));
      assert.equal(page.shownNames().length, Math.min(participants.length, maxUsers));
      assert.deepEqual(page.overflowLines(), lines);
    });
  }

  await t.test("the shown rows are the first candidates, important ones first", async () => {
    const participants = people(7, { p6: { speaking: true }, p7: { muted: true } });
    const settings = { maxUsers: 5, displayUsers: "active" };
    const page = await pageShowing(snapshot(1, participants, { settings }));
    assert.deepEqual(page.shownNames(), ["p6", "p7", "p1", "p2", "p3"]);
    assert.deepEqual(page.overflowLines(), ["+2 more participants", null]);
    assert.deepEqual(page.rows().slice(0, 5).map((row) => part(row, ".participant-name").textContent), page.shownNames());
  });
});

test("rows that do not fit in the window give way to the overflow line", async (t) => {
  const participants = Array.from({ length: 10 }, (_, i) => participant(`p${i + 1}`));
  await t.test("fits as many rows as the height allows, re-fitted on resize", async () => {
    const page = await pageShowing(snapshot(1, []));
    // 300 px high: inset 6, so 288 px; rows of 46 px leave room for 5 rows and a 20 px line.
    stubLayout(page, { height: 300, rowHeight: 46, overflowHeight: () => 20 });
    await page.emit(snapshot(2, participants));
    assert.equal(page.shownNames().length, 5);
    assert.deepEqual(page.overflowLines(), ["+5 more participants", null]);

    Object.defineProperty(page.window, "innerHeight", { value: 1000, configurable: true });
    page.window.dispatchEvent(new page.window.Event("resize"));
    assert.equal(page.shownNames().length, 10);
    assert.equal(page.overflowLines(), null);
  });

  await t.test("a line that wraps taller takes another row", async () => {
    const page = await pageShowing(snapshot(1, []));
    const count = () => page.document.getElementById("overflowCount").textContent;
    stubLayout(page, { height: 300, rowHeight: 46, overflowHeight: () => (count() === "+5 more participants" ? 70 : 20) });
    await page.emit(snapshot(2, participants));
    assert.equal(page.shownNames().length, 4);
    assert.deepEqual(page.overflowLines(), ["+6 more participants", null]);
  });

  await t.test("no row fits: only the line", async () => {
    const page = await pageShowing(snapshot(1, []));
    stubLayout(page, { height: 60, rowHeight: 46, overflowHeight: () => 20 });
    await page.emit(snapshot(2, participants));
    assert.deepEqual(page.shownNames(), []);
    assert.deepEqual(page.overflowLines(), ["+10 more participants", null]);
  });
});

test("the column is placed by position in thousandths of the free space", async (t) => {
  const cases = [
    [{ x: 0, y: 0 }, { width: 1000, height: 500 }, { width: 200, height: 100 }, [10, 10]],
    [{ x: 1000, y: 1000 }, { width: 1000, height: 500 }, { width: 200, height: 100 }, [790, 390]],
    [{ x: 500, y: 250 }, { width: 1000, height: 500 }, { width: 200, height: 100 }, [400, 105]],
    [{ x: 1000, y: 1000 }, { width: 1000, height: 500 }, { width: 1200, height: 900 }, [10, 10]],
    [{ x: 1000, y: 1000 }, { width: 2000, height: 1500 }, { width: 300, height: 200 }, [1684, 1284]],
    [{ x: 1000, y: 1000 }, { width: 50, height: 80 }, { width: 20, height: 20 }, [28, 58]],
  ];
  for (const [position, window, root, [left, top]] of cases) {
    await t.test(`${JSON.stringify(position)} in ${window.width}x${window.height}`, async () => {
      const page = await pageShowing(snapshot(1, []));
      stubLayout(page, { ...window, root });
      await page.emit(snapshot(2, [participant("a")], { settings: { position } }));
      assert.equal(page.root.style.left, `${left}px`);
      assert.equal(page.root.style.top, `${top}px`);
    });
  }
});

test("opacity and avatar size reach the column's style", async (t) => {
  const cases = [
    [{ opacity: 45, avatarSize: "small" }, "0.45", "32px"],
    [{ opacity: 100, avatarSize: "medium" }, "1", "40px"],
    [{ opacity: 20, avatarSize: "large" }, "0.2", "56px"],
  ];
  for (const [settings, opacity, size] of cases) {
    await t.test(JSON.stringify(settings), async () => {
      const page = await pageShowing(snapshot(1, [participant("a")], { settings }));
      assert.equal(page.root.style.opacity, opacity);
      assert.equal(page.root.style.getPropertyValue("--avatar-size"), size);
    });
  }
});

test("visible or enabled false hides the page but the rows follow the snapshots", async (t) => {
  for (const flag of ["visible", "enabled"]) {
    await t.test(flag, async () => {
      const settings = { displayUsers: "active" };
      const page = await pageShowing(snapshot(1, [participant("a")], { settings }));
      await page.emit(snapshot(2, [participant("a", { speaking: true }), participant("b")], { settings, [flag]: false }));
      assert.equal(page.root.hidden, true);
      assert.deepEqual(page.clock.pendingDelays(), []);
      assert.equal(page.rows().length, 2);
      assert.equal(page.row("a").classList.contains("is-speaking"), true);

      await page.emit(snapshot(3, [participant("a", { speaking: true }), participant("b")], { settings }));
      assert.deepEqual(page.shownNames(), ["a", "b"]);
    });
  }
});

test("leaving the page ends the subscription and stops all drawing", async (t) => {
  await t.test("after the first snapshot", async () => {
    const shell = new FakeShell({ snapshot: snapshot(1, [participant("a")], { settings: { displayUsers: "active" } }) });
    const page = await openOverlayPage({ shell });
    assert.deepEqual(page.clock.pendingDelays(), [4000]);
    page.window.dispatchEvent(new page.window.Event("pagehide"));
    assert.equal(page.root.hidden, true);
    assert.equal(shell.unlistenCalls, 1);
    assert.deepEqual(page.clock.pendingDelays(), []);

    await page.emit(snapshot(2, [participant("b", { speaking: true })]));
    page.window.dispatchEvent(new page.window.Event("resize"));
    page.window.dispatchEvent(new page.window.Event("pagehide"));
    assert.equal(page.root.hidden, true);
    assert.deepEqual(page.rows().map((row) => part(row, ".participant-name").textContent), ["a"]);
    assert.equal(shell.unlistenCalls, 1);
  });

  await t.test("while the subscription is still being made", async () => {
    const subscribed = deferred();
    const shell = new FakeShell({ listen: subscribed.promise, snapshot: snapshot(1, [participant("a")]) });
    const page = await openOverlayPage({ shell });
    page.window.dispatchEvent(new page.window.Event("pagehide"));
    let ended = 0;
    subscribed.resolve(() => {
      ended += 1;
    });
    await settled();
    assert.equal(ended, 1);
    assert.deepEqual(shell.invokeCalls, []);
    assert.equal(page.root.hidden, true);
  });

  await t.test("a failing end of the subscription is contained", async () => {
    const shell = new FakeShell({ listen: Promise.resolve(() => Promise.reject(new Error("gone"))), snapshot: snapshot(1, []) });
    const page = await openOverlayPage({ shell });
    page.window.dispatchEvent(new page.window.Event("pagehide"));
    await settled();
    assert.equal(page.root.hidden, true);
  });
});
