#pragma once

namespace quorvalen::game_activity {

// Service start.
inline constexpr const char* kPublisherStartText = "Could not start the game activity publisher.";
inline constexpr const char* kDetectorStartText = "Could not start the game activity detector.";
inline constexpr const char* kCatalogWorkerStartText = "Could not start the game catalog worker.";

// Catalog worker and catalog requests.
inline constexpr const char* kCatalogSyncFailedText =
    "Could not synchronize the server game catalog; the previous catalog was kept.";
inline constexpr const char* kCatalogSupersededText = "A newer server catalog update superseded this request.";
inline constexpr const char* kCatalogStorageUnavailableText = "Local game catalog storage is unavailable.";

// Registry requests.
inline constexpr const char* kProcessExitedOrChangedText =
    "That process exited or changed. Select a current running application.";
inline constexpr const char* kProcessInaccessibleText =
    "That process is no longer accessible. Select a current running application.";
inline constexpr const char* kProcessChangedText = "That process changed. Select a current running application.";
inline constexpr const char* kCatalogGameGoneText =
    "This supported game is no longer in the catalog. Catalog updates arrive automatically; select a current "
    "entry.";
inline constexpr const char* kRunningViewClosedText = "The running-applications view was closed.";

}  // namespace quorvalen::game_activity
