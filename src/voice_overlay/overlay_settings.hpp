#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {

// Thousandths of the free space in which the renderer moves the participant list; 0,0 is top left.
struct Position {
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    bool operator==(const Position&) const = default;
};

enum class AvatarSize : std::uint8_t { Small, Medium, Large };
enum class DisplayNames : std::uint8_t { Always, Speaking, Never };
enum class DisplayUsers : std::uint8_t { Always, Speaking, Active };

// The user's overlay appearance. Field order is the order of the written JSON members.
struct Settings {
    bool enabled = true;
    Position position;
    std::uint8_t opacity = 100;
    AvatarSize avatarSize = AvatarSize::Medium;
    DisplayNames displayNames = DisplayNames::Always;
    DisplayUsers displayUsers = DisplayUsers::Active;
    std::uint8_t maxUsers = 25;
    std::vector<std::string> disabledGameIds;

    bool operator==(const Settings&) const = default;
};

// The record of voice-overlay-v1.json.
struct Preference {
    std::uint8_t version = 2;
    Settings settings;

    bool operator==(const Preference&) const = default;
};

// The version-1 layout of the same file: only whether the overlay was on.
struct LegacyPreference {
    std::uint8_t version = 1;
    bool enabled = true;

    bool operator==(const LegacyPreference&) const = default;
};

inline constexpr std::size_t kMaxDisabledGameIds = 1024;

Settings default_overlay_settings();

// Ranges and the list's length first, then each identity's form and uniqueness.
Status validate_overlay_settings(const Settings& settings);

// "catalog:" + 1..128 of [a-z0-9-], or "manual:" + a decimal 1..2^64-1 without sign or leading zero.
bool is_valid_game_identity(std::string_view text);

std::string_view word_of(AvatarSize value);
std::string_view word_of(DisplayNames value);
std::string_view word_of(DisplayUsers value);

}  // namespace quorvalen
