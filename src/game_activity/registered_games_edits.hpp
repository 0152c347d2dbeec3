#pragma once
#include <string_view>
#include <vector>

#include "game_activity/configuration.hpp"
#include "game_activity/inspected_process.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// Pauses (enabled false) or resumes the sharing of one catalog game: the paused set and the flag
// of every entry with that catalogId move together. Cannot fail.
void set_catalog_sharing(Configuration& configuration, std::string_view catalog_id, bool enabled);

// Removes the first entry with exactly this id when the user registered it by hand; an entry taken
// from the catalog cannot be removed. nextManualId stays, so an id is never handed out twice.
Status remove_registered_game(std::vector<LocalGame>& games, std::string_view id);

// Appends an entry registered by hand for a freshly inspected process: id "manual:<nextManualId>"
// (the counter then grows by one), the already trimmed name, the process's file name and path,
// sharing on. Refused, with nothing changed, when an entry has that path, when the store holds 256
// entries, or when the counter has reached the largest 64-bit value, which is never handed out.
Status add_manual_game(Configuration& configuration, std::string name, const InspectedProcess& process);

}  // namespace quorvalen::game_activity
