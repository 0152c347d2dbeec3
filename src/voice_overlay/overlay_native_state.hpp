#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "game_activity/overlay_link.hpp"
#include "voice_overlay/events_queue.hpp"
#include "voice_overlay/overlay_port.hpp"
#include "voice_overlay/overlay_settings.hpp"
#include "voice_overlay/producer_records.hpp"

namespace quorvalen {

class Shell;

// Counters that reach a page stay within 1 .. 2^53 - 1, the integers a page's number holds exactly.
inline constexpr std::uint64_t kMaxPageCounter = 9007199254740991;

// The game window the overlay may cover, as the foreground tracker last found it.
struct ForegroundTarget {
    // The same text as the running-game list's entry, shared with it.
    std::shared_ptr<const std::string> game_id;
    std::uint64_t window = 0;  // X window id
    // The part of the client area on the window's monitor; width and height at least 32.
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Everything the native side of the overlay knows, shared by the UI thread, the command threads,
// the events thread, the game detector and the exit sequence. The five fields game activity may
// touch (target_stale, overlay_window, events_thread_id, stopped, wake_pending) come from
// OverlayLink; they are atomics like the flags below.
//
// Lock rule: producer_lock, error_lock and VoiceOverlayState's events_thread_lock are never held
// together, and producer_lock is released before anything is hidden, scheduled, recorded or
// posted, because a hand-over made on the UI thread runs the placement (which takes the lock) at once.
struct OverlayNativeState final : game_activity::OverlayLink, std::enable_shared_from_this<OverlayNativeState> {
    OverlayNativeState(Shell& app, std::optional<std::filesystem::path> settings_path, Settings settings,
                       std::shared_ptr<OverlayPort> port);

    // Written once, read-only afterwards.
    Shell& app;
    const std::optional<std::filesystem::path> settings_path;  // absent when the folder is unknown
    const std::shared_ptr<OverlayPort> port;
    EventsQueue events_queue;  // the events thread's messages

    // Guarded by producer_lock.
    std::mutex producer_lock;
    std::optional<std::uint64_t> lease;
    Settings settings;
    std::vector<Participant> participants;
    // `participants` as the JSON array the renderer is sent, written where they are set (off the UI
    // thread for a page's update) and shared with the states being written; null: written out
    // with the state.
    std::shared_ptr<const std::string> participants_json;
    std::uint64_t settings_revision = 1;
    std::uint64_t render_revision = 1;
    std::uint64_t emitted_revision = 0;  // 0: the renderer must be sent the state again
    std::uint64_t lease_counter = 0;
    std::uint64_t producer_revision = 0;
    std::optional<ForegroundTarget> target;
    bool connected = false;
    bool visible = false;
    bool page_loaded = false;
    // A state for the renderer is being written off the UI thread or waits there to be handed to
    // its page. The next is sent once it has settled: one state at a time is under way.
    bool state_under_way = false;

    // Guarded by error_lock: the first failure of the run.
    std::mutex error_lock;
    std::optional<std::string> last_error;

    // Atomics besides OverlayLink's.
    std::atomic<std::uint64_t> tracked_window{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> update_pending{false};
    // Hides handed over so far, and how many of them the queued update was queued behind.
    std::atomic<std::uint64_t> hides_posted{0};
    std::atomic<std::uint64_t> hides_before_update{0};
    // 2: the main web view reports renderer failures to the overlay; 1: the overlay's own web view
    // is hardened. The overlay shows only with both (3).
    std::atomic<std::uint8_t> webview_ready{0};
    std::atomic<bool> switching{false};

    void hide_overlay() override;
    bool post_wake() override;
};

// The managed state: the record and the events thread's join handle.
struct VoiceOverlayState {
    explicit VoiceOverlayState(std::shared_ptr<OverlayNativeState> native);
    // Stops the overlay first; a handle still present afterwards is let go without waiting.
    ~VoiceOverlayState();
    VoiceOverlayState(const VoiceOverlayState&) = delete;
    VoiceOverlayState& operator=(const VoiceOverlayState&) = delete;

    const std::shared_ptr<OverlayNativeState> native;
    std::mutex events_thread_lock;
    std::optional<std::thread> events_thread;
};

// Both run with producer_lock held. The raise stops at kMaxPageCounter; retiring clears the
// producer and raises the render revision only when something was shown or listed.
void raise_render_revision(OverlayNativeState& state);
void retire_producer(OverlayNativeState& state);

// Hides the overlay window without waiting, when it has one. An update queued before the hide
// runs once more behind it, so that the overlay comes back over a game that is still active.
void hide_overlay_window(OverlayNativeState& state);
// The first text stays the overlay's last error; every call marks the overlay failed.
void record_overlay_error(OverlayNativeState& state, std::string_view text);
std::optional<std::string> last_overlay_error(OverlayNativeState& state);

// Retires the producer, hides the overlay at once and schedules a placement.
void request_overlay_update(OverlayNativeState& state);
// Queues one placement on the UI thread unless the overlay is stopped or one is queued already:
// never more than one is queued, however many hides and requests come.
void schedule_overlay_update(OverlayNativeState& state);
// The queued closure's body, on the UI thread; queues itself once more when a hide was handed
// over after it.
void run_overlay_update(OverlayNativeState& state);
// Posts one wake to the events thread unless it does not run, the overlay is stopped or a wake is
// queued already.
void wake_overlay_events(OverlayNativeState& state);
// Runs once: retires the producer, marks the target stale, hides the overlay, tells the events
// thread to quit and waits for it.
void stop_overlay_window_thread(VoiceOverlayState& state);

}  // namespace quorvalen
