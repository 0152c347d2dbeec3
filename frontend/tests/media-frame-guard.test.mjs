// The script every frame gets at document start: only frames of the page's own origin keep
// getUserMedia.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../src/shell/media_frame_guard.cpp", import.meta.url), "utf8");
const guard = source.match(/return R"JS\(([\s\S]*?)\)JS";/)[1];

// A frame with its own origin below the given ancestors (nearest first, the page last).
function frame(origin, ancestors) {
  class MediaDevices {}
  const original = () => "devices";
  MediaDevices.prototype.getUserMedia = original;
  const self = { origin, location: { ancestorOrigins: ancestors }, MediaDevices };
  self.self = self;
  vm.runInNewContext(guard, { self, DOMException: class extends Error {}, Promise });
  return { kept: MediaDevices.prototype.getUserMedia === original, devices: MediaDevices.prototype };
}

test("frames of the page's origin keep the microphone and camera, others lose them", () => {
  const page = "https://app.example";
  const cases = [
    { name: "the page itself", origin: page, ancestors: [], kept: true },
    { name: "a frame of the page's origin", origin: page, ancestors: [page], kept: true },
    { name: "the page's origin inside a foreign frame", origin: page, ancestors: ["https://ads.example", page], kept: true },
    { name: "a foreign frame", origin: "https://ads.example", ancestors: [page], kept: false },
    { name: "a sandboxed frame", origin: "null", ancestors: [page], kept: false },
  ];
  for (const { name, origin, ancestors, kept } of cases) {
    assert.equal(frame(origin, ancestors).kept, kept, name);
  }
});

test("a foreign frame's request is refused and cannot be put back", async () => {
  const { devices } = frame("https://ads.example", ["https://app.example"]);
  await assert.rejects(devices.getUserMedia({ audio: true }), /Only the page itself/);
  assert.throws(() => Object.defineProperty(devices, "getUserMedia", { value: () => "devices" }));
});
