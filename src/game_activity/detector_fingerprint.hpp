#pragma once
#include <cstdint>
#include <span>

#include "game_activity/catalog_records.hpp"
#include "game_activity/detector_state.hpp"
#include "support/siphash.hpp"

namespace quorvalen::game_activity {

// Feeds every catalog game, in catalog order: id, name, the suffix count and each suffix, icon
// and logo (each a presence mark and its text). The caller feeds the game count before.
void hash_catalog_games(std::span<const CatalogGame> games, SipHasher& hasher);

// SipHash-1-3 under the state's key over everything the native snapshot shows but its revision:
// the entries with their sharing and running flags, the paused ids, the catalog and its status,
// the three warnings, the current game (read under its lock), the watch bit (read once) and,
// only while it is set, the last scan. Allocates nothing.
std::uint64_t detector_fingerprint(const DetectorState& state);

}  // namespace quorvalen::game_activity
