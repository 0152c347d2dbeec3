#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/paths.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_settings.hpp"

namespace quorvalen {

inline constexpr std::string_view kOverlaySettingsFileName = "voice-overlay-v1.json";
inline constexpr std::size_t kMaxOverlaySettingsFileBytes = 262144;
inline constexpr std::string_view kPreferencesEvent = "voice-overlay:preferences";

// The current settings with the revision that goes with them: the reply of a save and the
// payload of the preferences event.
struct SettingsWithRevision {
    Settings settings;
    std::uint64_t revision = 0;

    bool operator==(const SettingsWithRevision&) const = default;
};

// Compact, "settings" then "revision", the settings as the settings file writes them.
std::string write_settings_with_revision_json(const SettingsWithRevision& value);
// The same bytes as a value for replies and events: every member is an unsigned integer, a
// boolean or an ASCII word, so the value serialises back to exactly these bytes.
Json settings_with_revision_to_json(const SettingsWithRevision& value);

struct LoadedOverlaySettings {
    std::optional<std::filesystem::path> settings_path;  // absent when the folder is unknown
    Settings settings;
};

// The settings file of the roaming folder. No file gives the defaults; anything unusable (too
// large, not JSON, another version, invalid settings) gives the defaults switched off. Loading
// never writes.
LoadedOverlaySettings load_overlay_settings(const PathService& paths);
Settings read_overlay_settings_file(const std::filesystem::path& path);

// Applies a patch (an object of settings keys, each replacing its whole value) or, without one, a
// reset to the defaults; with an expected revision only if it is the current one. The file is
// written through before memory changes; then the main page hears of it, a hidden overlay is
// hidden at once, and a placement and a wake follow.
Result<SettingsWithRevision> save_overlay_settings(OverlayNativeState& state, const Json* patch,
                                                   std::optional<std::uint64_t> expected_revision);

// Writes the version-2 record through a temporary sibling: write, flush, rename, flush of the folder.
Status save_voice_overlay_preferences(const std::filesystem::path& path, const Settings& settings);

}  // namespace quorvalen
