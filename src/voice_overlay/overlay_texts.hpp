#pragma once
#include <string_view>

namespace quorvalen {

// Settings records.
inline constexpr std::string_view kInvalidOverlaySettings = "Invalid voice overlay settings.";
inline constexpr std::string_view kInvalidOverlayGameIdentity = "Invalid voice overlay game identity.";

// Producer records.
inline constexpr std::string_view kTooManyParticipants = "Voice overlay supports at most 256 participants.";
inline constexpr std::string_view kInvalidParticipant = "Invalid voice overlay participant or thumbnail.";

// Native state and start-up.
inline constexpr std::string_view kUiThreadUnreachable = "Could not deliver the overlay to the desktop UI thread.";
inline constexpr std::string_view kInitializationFailedPrefix = "Overlay initialization failed: ";
inline constexpr std::string_view kOverlayWindowNotBuilt =
    "The voice overlay window is not available in this version of the desktop app.";

// Caller rules.
inline constexpr std::string_view kControlRestricted =
    "Voice overlay control is restricted to the trusted main application.";

// Settings store.
inline constexpr std::string_view kOverlayUnavailable = "Native voice overlay is unavailable.";
inline constexpr std::string_view kPreferencesUnavailable = "Local voice overlay preferences are unavailable.";
inline constexpr std::string_view kPatchNotObject = "Voice overlay settings patch must be an object.";
inline constexpr std::string_view kInvalidSettingsField = "Invalid voice overlay settings field.";
inline constexpr std::string_view kRevisionConflict =
    "VOICE_OVERLAY_REVISION_CONFLICT: Read the current settings and rebase this change.";
inline constexpr std::string_view kRevisionLimit =
    "Voice overlay settings revision limit reached. Restart the desktop app.";
inline constexpr std::string_view kCouldNotCreatePreferences = "Could not create local voice overlay preferences.";
inline constexpr std::string_view kCouldNotWritePreferences = "Could not write local voice overlay preferences.";
inline constexpr std::string_view kCouldNotFlushPreferences = "Could not flush local voice overlay preferences.";
inline constexpr std::string_view kCouldNotSavePreferences = "Could not save local voice overlay preferences.";

// Placement over the game window and the events thread.
inline constexpr std::string_view kOverlayWindowNotReadyPrefix = "Overlay native window is not ready: ";
inline constexpr std::string_view kCouldNotSecureOverlayStyles = "Could not secure voice overlay window styles.";
inline constexpr std::string_view kOverlayStylesNotApplied = "Voice overlay window styles were not applied.";
inline constexpr std::string_view kOverlayEventsStopped = "Native overlay window events stopped.";

// Commands.
inline constexpr std::string_view kInvalidCallIdentity = "Invalid voice overlay call identity.";
inline constexpr std::string_view kLeaseLimit = "Voice overlay call identity limit reached. Restart the desktop app.";
inline constexpr std::string_view kProducerRetired = "This voice overlay producer has retired.";
inline constexpr std::string_view kSnapshotSuperseded = "A newer voice overlay snapshot superseded this update.";
inline constexpr std::string_view kSnapshotsRestricted =
    "Voice overlay snapshots are restricted to the bundled overlay renderer.";

// Overlay window and its web view.
inline constexpr std::string_view kMainWindowUnavailable = "The main application window is unavailable.";
inline constexpr std::string_view kEventsThreadNotStarted = "Could not start native voice overlay events.";
inline constexpr std::string_view kEventsNotSubscribed = "Could not subscribe to native foreground window events.";
inline constexpr std::string_view kNavigationBlockedPrefix = "Overlay navigation was blocked: ";
inline constexpr std::string_view kOverlayWindowDestroyed = "The overlay window was destroyed.";
inline constexpr std::string_view kOverlayRendererStopped = "The overlay WebView renderer stopped.";
inline constexpr std::string_view kWebViewSecurityFailedPrefix = "Overlay WebView security initialization failed: ";
inline constexpr std::string_view kOverlayWindowTitle = "Quorvalen Voice Overlay";

}  // namespace quorvalen
