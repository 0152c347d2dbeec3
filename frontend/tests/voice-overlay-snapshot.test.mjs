// How the overlay page starts, which snapshots it takes and which it drops.
import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeShell, deferred, openOverlayPage, participant, settled, snapshot } from "./voice-overlay-page.mjs";

async function pageShowing(first) {
  return openOverlayPage({ shell: new FakeShell({ snapshot: first }) });
}

test("revision forms that the page takes as the first revision", async (t) => {
  const cases = [
    [0, true],
    [1, true],
    [2 ** 53 - 1, true],
    [2 ** 53, false],
    [-1, false],
    [1.5, false],
    [Number.NaN, false],
    ["0", true],
    ["42", true],
    ["18446744073709551615", true],
    ["18446744073709551616", false],
    ["99999999999999999999", false],
    ["100000000000000000000", false],
    ["01", false],
    ["-1", false],
    ["+1", false],
    [" 1", false],
    ["1e3", false],
    ["", false],
    [null, false],
    [true, false],
    [[1], false],
  ];
  for (const [revision, accepted] of cases) {
    await t.test(`${JSON.stringify(revision)}`, async () => {
      const page = await pageShowing(snapshot(revision, [participant("a")]));
      assert.deepEqual(page.shownNames(), accepted ? ["a"] : []);
      assert.equal(page.root.hidden, !accepted);
    });
  }
});

test("revisions must rise; numbers and texts compare as whole numbers", async () => {
  const page = await pageShowing(snapshot(5, [participant("five")]));
  const steps = [
    [5, "same", ["five"]],
    [4, "lower", ["five"]],
    ["5", "same as text", ["five"]],
    ["6", "six", ["six"]],
    [6, "six again", ["six"]],
    [2 ** 53 - 1, "safe", ["safe"]],
    ["9007199254740991", "equal text", ["safe"]],
    ["9007199254740993", "beyond safe", ["beyond safe"]],
    ["18446744073709551615", "largest", ["largest"]],
    ["18446744073709551615", "largest again", ["largest"]],
  ];
  for (const [revision, name, expected] of steps) {
    await page.emit(snapshot(revision, [participant("p", { name })]));
    assert.deepEqual(page.shownNames(), expected, `revision ${revision}`);
  }
});

test("subscribes first, then asks once for the snapshot without arguments", async () => {
  const order = [];
  const shell = new FakeShell({ snapshot: snapshot(1, []) });
  const { listen } = shell.api.event;
  const { invoke } = shell.api.core;
  shell.api.event.listen = (...args) => (order.push("listen"), listen(...args));
  shell.api.core.invoke = (...args) => (order.push("invoke"), invoke(...args));
  await openOverlayPage({ shell });
  assert.deepEqual(order, ["listen", "invoke"]);
  assert.deepEqual(shell.listenCalls, ["voice-overlay:state"]);
  assert.deepEqual(shell.invokeCalls, [["voice_overlay_snapshot"]]);
});

test("a late initial snapshot loses to a newer event", async () => {
  const reply = deferred();
  const shell = new FakeShell({ invoke: reply.promise });
  const page = await openOverlayPage({ shell });
  await page.emit(snapshot(7, [participant("from event")]));
  reply.resolve(snapshot(3, [participant("from command")]));
  await settled();
  assert.deepEqual(page.shownNames(), ["from event"]);
});

test("without the shell's page API the page stays hidden", async (t) => {
  const cases = [
    ["no API", undefined],
    ["no event listen", { core: { invoke: () => Promise.resolve(snapshot(1, [participant("a")])) } }],
    ["no command invoke", { event: { listen: () => Promise.resolve(() => {}) } }],
    ["listen is no function", { event: { listen: true }, core: { invoke: () => Promise.resolve(snapshot(1, [])) } }],
  ];
  for (const [name, api] of cases) {
    await t.test(name, async () => {
      const page = await openOverlayPage({ api });
      assert.equal(page.root.hidden, true);
      assert.equal(page.list.children.length, 0);
    });
  }
});

test("a failed subscription or command before the first snapshot leaves the page hidden", async (t) => {
  await t.test("subscription fails: no command is sent", async () => {
    const shell = new FakeShell({ listen: Promise.reject(new Error("refused")), snapshot: snapshot(1, []) });
    const page = await openOverlayPage({ shell });
    assert.equal(page.root.hidden, true);
    assert.deepEqual(shell.invokeCalls, []);
  });

  await t.test("command fails: events still arrive", async () => {
    const shell = new FakeShell({ invoke: Promise.reject(new Error("refused")) });
    const page = await openOverlayPage({ shell });
    assert.equal(page.root.hidden, true);
    await page.emit(snapshot(1, [participant("a")]));
    assert.deepEqual(page.shownNames(), ["a"]);
  });

  await t.test("command fails after an event was shown: the page keeps it", async () => {
    const reply = deferred();
    const shell = new FakeShell({ invoke: reply.promise });
    const page = await openOverlayPage({ shell });
    await page.emit(snapshot(1, [participant("a")]));
    reply.reject(new Error("refused"));
    await settled();
    assert.deepEqual(page.shownNames(), ["a"]);
  });
});

const tooLongName = "n".repeat(121);
const longestName = "\u{1F600}".repeat(120);

const notObjects = ["snapshot", null, 2, [2, true, true, [], []]];

// Each case breaks one rule of an otherwise valid snapshot that would change what is shown.
const refusals = [
  ["revision missing", (s) => { delete s.revision; }],
  ["revision negative", (s) => { s.revision = -2; }],
  ["revision fractional", (s) => { s.revision = 2.5; }],
  ["enabled is a text", (s) => { s.enabled = "true"; }],
  ["enabled missing", (s) => { delete s.enabled; }],
  ["visible is null", (s) => { s.visible = null; }],
  ["participants missing", (s) => { delete s.participants; }],
  ["participants is an object", (s) => { s.participants = { 0: participant("c") }; }],
  ["257 participants", (s) => { s.participants = Array.from({ length: 257 }, (_, i) => participant(`p${i}`)); }],
  ["settings missing", (s) => { delete s.settings; }],
  ["settings null", (s) => { s.settings = null; }],
  ["position missing", (s) => { delete s.settings.position; }],
  ["position null", (s) => { s.settings.position = null; }],
  ["position as array", (s) => { s.settings.position = [0, 0]; }],
  ["x 1001", (s) => { s.settings.position.x = 1001; }],
  ["y negative", (s) => { s.settings.position.y = -1; }],
  ["x fractional", (s) => { s.settings.position.x = 0.5; }],
  ["x as text", (s) => { s.settings.position.x = "0"; }],
  ["opacity 19", (s) => { s.settings.opacity = 19; }],
  ["opacity 101", (s) => { s.settings.opacity = 101; }],
  ["opacity fractional", (s) => { s.settings.opacity = 50.5; }],
  ["avatarSize with a capital", (s) => { s.settings.avatarSize = "Medium"; }],
  ["avatarSize unknown", (s) => { s.settings.avatarSize = "huge"; }],
  ["displayNames unknown", (s) => { s.settings.displayNames = "inactive"; }],
  ["displayUsers never", (s) => { s.settings.displayUsers = "never"; }],
  ["maxUsers 0", (s) => { s.settings.maxUsers = 0; }],
  ["maxUsers 26", (s) => { s.settings.maxUsers = 26; }],
  ["maxUsers missing", (s) => { delete s.settings.maxUsers; }],
  ["participant null", (s) => { s.participants[1] = null; }],
  ["participant as array", (s) => { s.participants[1] = ["d", "d", null, false, false, false]; }],
  ["id empty", (s) => { s.participants[1].id = ""; }],
  ["id of 257 UTF-16 units", (s) => { s.participants[1].id = "i".repeat(257); }],
  ["id of 129 astral characters", (s) => { s.participants[1].id = "\u{1F600}".repeat(129); }],
  ["id is a number", (s) => { s.participants[1].id = 4; }],
  ["duplicate id", (s) => { s.participants[1].id = s.participants[0].id; }],
  ["name of 121 code points", (s) => { s.participants[1].name = tooLongName; }],
  ["name null", (s) => { s.participants[1].name = null; }],
  ["avatar member missing", (s) => { delete s.participants[1].avatar; }],
  ["avatar is a number", (s) => { s.participants[1].avatar = 5; }],
  ["speaking is a text", (s) => { s.participants[1].speaking = "true"; }],
  ["muted missing", (s) => { delete s.participants[1].muted; }],
  ["deafened is 1", (s) => { s.participants[1].deafened = 1; }],
];

test("a snapshot that breaks any rule is dropped whole", async (t) => {
  const cases = [
    ...notObjects.map((value) => [`snapshot ${JSON.stringify(value)}`, value]),
    ...refusals.map(([name, breakIt]) => [name, breakIt]),
  ];
  for (const [name, breakIt] of cases) {
    await t.test(name, async () => {
      const page = await pageShowing(snapshot(1, [participant("a"), participant("b", { muted: true })]));
      const kept = page.rows();
      const next = snapshot(2, [participant("c", { speaking: true }), participant("d")], {
        settings: { opacity: 50, displayNames: "never" },
      });
      if (typeof breakIt === "function") breakIt(next);
      await page.emit(typeof breakIt === "function" ? next : breakIt);
      assert.deepEqual(page.shownNames(), ["a", "b"]);
      assert.deepEqual(page.rows(), kept);
      assert.equal(page.root.style.opacity, "1");
      assert.equal(page.row("a").querySelector(".participant-name").hidden, false);
      // The refused revision was not taken, so the same revision may still come.
      await page.emit(snapshot(2, [participant("c")]));
      assert.deepEqual(page.shownNames(), ["c"]);
    });
  }
});

test("snapshots at the limits are taken", async (t) => {
  const cases = [
    ["256 participants", () => Array.from({ length: 256 }, (_, i) => participant(`p${i}`)), 256],
    ["id of 256 UTF-16 units", () => [participant("i".repeat(256), { name: "i" })], 1],
    ["name of 120 astral code points", () => [participant("a", { name: longestName })], 1],
    ["blank name", () => [participant("a", { name: "   " })], 1],
    ["avatar member null", () => [participant("a", { avatar: null })], 1],
    ["avatar text that is no image", () => [participant("a", { avatar: "not an image" })], 1],
    ["extra member", () => [{ ...participant("a"), extra: 1 }], 1],
    ["no participants", () => [], 0],
  ];
  for (const [name, participants, rows] of cases) {
    await t.test(name, async () => {
      const page = await pageShowing(snapshot(1, participants()));
      assert.equal(page.root.hidden, false);
      assert.equal(page.list.children.length, rows);
    });
  }

  await t.test("settings at their bounds, with members the page does not read", async () => {
    const settings = { position: { x: 1000, y: 0 }, opacity: 20, maxUsers: 1, enabled: false, disabledGameIds: null };
    const page = await pageShowing(snapshot(1, [participant("a"), participant("b")], { settings }));
    assert.equal(page.root.style.opacity, "0.2");
    assert.deepEqual(page.shownNames(), ["a"]);
  });
});
