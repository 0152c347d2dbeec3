// Events handed to pages in the running program on a virtual display, on the service road: the
// regional application's page listens and emits 1 MiB payloads to itself, each awaited until it
// arrives, and sends the overlay updates of 256 participants with the largest avatars, in rounds.
// What the program hands the engine for each is released: its memory after the later rounds stays
// where the first round left it (a delivery that kept its payload would add about 1 MiB, an
// update about 8 MiB).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "process_tree.hpp"
#include "service_road_run.hpp"

namespace quorvalen::e2e {

namespace {

using namespace std::chrono_literals;

// Growth allowed across the rounds after the first, which warm the allocator and the engine up.
constexpr long kMaxGrowthKib = 32 * 1024;
constexpr int kRounds = 3;

// One round: 100 emits at the payload's bound, each heard before the next is sent.
constexpr const char* kEmitRound = R"JS(
  if (!window.__probe) {
    window.__probe = {heard: 0, payload: 'p'.repeat(1024 * 1024 - 2)};
    await shell.event.listen('leak-probe', (event) => {
      if (event.payload.length === window.__probe.payload.length) window.__probe.heard++;
      window.__probe.arrived();
    });
  }
  window.__probe.heard = 0;
  for (let i = 0; i < 100; i++) {
    const arrived = new Promise((resolve) => { window.__probe.arrived = resolve; });
    await shell.event.emit('leak-probe', window.__probe.payload);
    await arrived;
  }
  return window.__probe.heard;
)JS";

// One round: 10 updates of 256 participants, each avatar a PNG data URL of 32,766 bytes (the
// largest the bound admits), each update a little different so that each reaches the overlay.
constexpr const char* kOverlayRound = R"JS(
  if (!window.__overlay) {
    const avatar = (k) => {
      const bytes = new Uint8Array(24558);
      bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      for (let i = 8; i < bytes.length; i++) bytes[i] = (i * 131 + k) & 255;
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return 'data:image/png;base64,' + btoa(text);
    };
    const avatars = Array.from({length: 256}, (_, i) => avatar(i));
    const begun = await shell.core.invoke('voice_overlay_begin', {callId: 'leak probe'});
    window.__overlay = {lease: begun.lease, revision: 0, avatars};
  }
  const O = window.__overlay;
  for (let n = 0; n < 10; n++) {
    O.revision++;
    const participants = O.avatars.map((avatar, i) => ({id: 'user-' + i, name: 'Participant ' + i, avatar,
        speaking: (i + O.revision) % 3 === 0, muted: false, deafened: false}));
    await shell.core.invoke('voice_overlay_update', {snapshot: {lease: O.lease, revision: O.revision,
        connected: true, participants}});
    // The overlay's page gets the new state from the UI thread, soon after the update's answer.
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return O.avatars[0].length;
)JS";

struct PageEventsEndToEnd : ServiceRoadRun {
    // The program's memory after each round of the step, which must answer `expected`.
    std::vector<long> resident_after_rounds(const char* round, const Json& expected) {
        std::vector<long> resident;
        for (int i = 1; i <= kRounds; ++i) {
            const auto reply = road.run(round, 300s);
            if (!reply || !reply->ok) {
                ADD_FAILURE() << "round " << i << " failed: " << (reply ? reply->error : "no answer");
                return {};
            }
            EXPECT_EQ(reply->value, expected) << "round " << i;
            // What the UI thread still has queued for the engine is handed over meanwhile.
            std::this_thread::sleep_for(1s);
            resident.push_back(resident_kib(program->pid()));
        }
        return resident;
    }
};

TEST_F(PageEventsEndToEnd, DeliveredEventsLeaveNoMemoryBehind) {
    ASSERT_NO_FATAL_FAILURE(start_program("page_events_delivered.log"));
    const auto resident = resident_after_rounds(kEmitRound, 100);
    ASSERT_EQ(resident.size(), std::size_t{kRounds});
    EXPECT_LE(resident.back() - resident.front(), kMaxGrowthKib)
        << "RSS after each round of 100 emits, KiB: " << resident[0] << ", " << resident[1] << ", " << resident[2];
}

TEST_F(PageEventsEndToEnd, OverlayUpdatesLeaveNoMemoryBehind) {
    ASSERT_NO_FATAL_FAILURE(start_program("page_events_overlay.log"));
    const auto resident = resident_after_rounds(kOverlayRound, 32766);
    ASSERT_EQ(resident.size(), std::size_t{kRounds});
    EXPECT_LE(resident.back() - resident.front(), kMaxGrowthKib)
        << "RSS after each round of 10 overlay updates, KiB: " << resident[0] << ", " << resident[1] << ", "
        << resident[2];
}

}  // namespace
}  // namespace quorvalen::e2e
