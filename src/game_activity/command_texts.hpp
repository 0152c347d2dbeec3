#pragma once

namespace quorvalen::game_activity {

// What the game-activity commands answer when they cannot reach or hear from a worker.
inline constexpr const char* kWorkerStoppedText = "The game activity worker stopped.";
inline constexpr const char* kWorkerGoneText = "The game activity worker stopped. Restart the desktop app.";
inline constexpr const char* kBusyText = "Game activity is busy. Try again shortly.";
inline constexpr const char* kPublishBusyText =
    "Game activity is busy. The next native heartbeat will retry publication.";
inline constexpr const char* kSyncPendingText =
    "A server catalog synchronization is already pending. Try again shortly.";
inline constexpr const char* kSessionInvalidText = "The game activity session is invalid. Sign in again.";
inline constexpr const char* kPublisherMissingText = "Game activity is only available in the Windows desktop app.";

}  // namespace quorvalen::game_activity
