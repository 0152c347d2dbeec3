#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen::game_activity {

inline constexpr const char* kGameNameText = "Use a game name of 1\xE2\x80\x93" "120 characters without control characters.";

inline constexpr std::size_t kCatalogIdKeyMaxBytes = 96;
inline constexpr std::size_t kRegisteredGameIdMaxBytes = 128;
inline constexpr std::size_t kGameNameMaxCharacters = 120;

// Id characters are the ASCII letters and digits and - . _ : only, so an id's byte length is its
// length in characters.

// 1 to 96 id characters: the bare catalog id of a catalog game.
bool is_catalog_id_key(std::string_view text);

// 1 to 128 id characters: the id of a Registered Games entry.
bool is_registered_game_id(std::string_view text);

// True when some member of either set is not a catalog-id key.
bool validate_registered_game_keys(const std::set<std::string>& first, const std::set<std::string>& second);

// The name without White_Space at its ends when that is 1 to 120 characters with no control or
// format character; otherwise kGameNameText.
Result<std::string> validate_game_name(std::string_view name);

// True for the characters of general categories Cc and Cf.
bool is_control_or_format_character(char32_t c);

// "manual:<n>" for a game registered by hand.
std::string manual_game_id(std::uint64_t next_manual_id);

// "catalog:<catalog id>:<16 hex digits>" for an entry that the detector adds for a catalog game.
std::string catalog_game_id(std::string_view catalog_id, std::uint64_t path_hash);

// 16 lower-case hexadecimal digits, most significant first.
std::string hex16(std::uint64_t value);

}  // namespace quorvalen::game_activity
