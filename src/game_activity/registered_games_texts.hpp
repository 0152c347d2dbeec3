#pragma once
#include <cstddef>

namespace quorvalen::game_activity {

// Load.
inline constexpr const char* kCouldNotOpenText = "Could not open local Registered Games settings.";
inline constexpr const char* kCouldNotReadText = "Could not read local Registered Games settings.";
inline constexpr const char* kSizeLimitText =
    "Local Registered Games settings exceed the safe size limit; restore a valid local backup.";
inline constexpr const char* kInvalidSettingsText =
    "Local Registered Games settings are invalid; restore a valid local backup.";
inline constexpr const char* kPrivacyLimitText =
    "Local game privacy settings exceed the safe limit; existing settings were kept.";
inline constexpr const char* kBackupFailedText =
    "Could not preserve pre-update Registered Games settings; the original settings were kept. Check the local "
    "backup before retrying.";

// Save.
inline constexpr const char* kPrivacyStorageFullText =
    "Local game privacy storage is full; existing sharing choices were kept.";
inline constexpr const char* kStorageUnavailableText = "Local Registered Games storage is unavailable.";
inline constexpr const char* kCouldNotCreateStorageText = "Could not create local Registered Games storage.";
inline constexpr const char* kCouldNotEncodeText = "Could not encode local Registered Games settings.";
inline constexpr const char* kStorageFullText =
    "Registered Games storage is full. Remove a game before adding another.";
inline constexpr const char* kCouldNotSaveText = "Could not save local Registered Games settings.";
inline constexpr const char* kCouldNotReplaceText =
    "Could not replace local Registered Games settings. Check local storage permissions.";
// The save at the start found other bytes in the file than the load had read.
inline constexpr const char* kChangedSinceLoadText =
    "Local Registered Games settings changed while Quorvalen was starting and were kept as they are; restart "
    "Quorvalen to use them.";

// Edits.
inline constexpr const char* kNoLongerExistsText =
    "This registered game no longer exists. Select a current Registered Games entry.";
inline constexpr const char* kCannotRemoveCatalogGameText =
    "Automatically recognized games cannot be removed. Pause sharing for this supported game instead.";

inline constexpr const char* kAlreadyRegisteredText = "This executable is already in Registered Games.";
inline constexpr const char* kRegisteredGamesFullText = "Registered Games is full. Remove a game before adding another.";
inline constexpr const char* kIdentityLimitText = "Local game identity limit reached.";

// Bounds shared by the load and the save.
inline constexpr std::size_t kMaxRegisteredGamesBytes = 262144;
inline constexpr std::size_t kMaxRegisteredGames = 256;
inline constexpr std::size_t kMaxCatalogIdsPerSet = 1024;

}  // namespace quorvalen::game_activity
