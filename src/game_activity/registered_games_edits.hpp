#pragma once
#include <string_view>
#include <vector>

#include "game_activity/configuration.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// Pauses (enabled false) or resumes the sharing of one catalog game: the paused set and the flag
// of every entry with that catalogId move together. Cannot fail.
void set_catalog_sharing(Configuration& configuration, std::string_view catalog_id, bool enabled);

// Removes the first entry with exactly this id when the user registered it by hand; an entry taken
// from the catalog cannot be removed. nextManualId stays, so an id is never handed out twice.
Status remove_registered_game(std::vector<LocalGame>& games, std::string_view id);

}  // namespace quorvalen::game_activity
