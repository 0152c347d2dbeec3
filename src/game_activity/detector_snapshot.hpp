#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "game_activity/detector_state.hpp"

namespace quorvalen::game_activity {

inline constexpr std::string_view kNativeSnapshotEvent = "game-activity:native-snapshot";

// The native snapshot. Held as an object type, so that it cannot be anything but an object; its
// members serialise in byte order of their keys at every level.
using NativeSnapshot = nlohmann::json::object_t;

// What the page is shown of the detector: the five capability flags, nativeRevision, the catalog
// status and games, the paused ids, the entries, the current game, the first warning and, only
// while the watch bit is set at the call, runningProcesses. Reads only.
NativeSnapshot build_native_snapshot(const DetectorState& state);

// A snapshot on its way to the UI thread, with the watch generation read after it was built.
struct NativeSnapshotTask {
    Shell* app = nullptr;
    NativeSnapshot snapshot;
    std::shared_ptr<RunningWatchCell> watchCell;
    std::uint64_t generation = 0;
};

// On the UI thread: drops runningProcesses unless the watch is still on in the same generation,
// then emits the event to window main when it shows the trusted main application. Every failure
// drops the task silently.
void emit_native_snapshot(NativeSnapshotTask task);

// The detector's step after every scan and every request: when the fingerprint of what the
// snapshot shows changed, raises nativeRevision and posts the snapshot's emit to the UI thread
// (without waiting). A post the UI thread refuses is dropped; the same state is not sent again.
void build_detector_snapshot(DetectorState& state);

}  // namespace quorvalen::game_activity
