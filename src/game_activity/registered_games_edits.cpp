#include "game_activity/registered_games_edits.hpp"

#include <algorithm>

#include "game_activity/registered_games_texts.hpp"

namespace quorvalen::game_activity {

void set_catalog_sharing(Configuration& configuration, std::string_view catalog_id, bool enabled) {
    if (enabled) {
        if (const auto found = configuration.pausedCatalogIds.find(std::string(catalog_id));
            found != configuration.pausedCatalogIds.end()) {
            configuration.pausedCatalogIds.erase(found);
        }
    } else {
        configuration.pausedCatalogIds.emplace(catalog_id);
    }
    for (auto& game : configuration.games) {
        if (game.catalogId && *game.catalogId == catalog_id) game.shareEnabled = enabled;
    }
}

Status remove_registered_game(std::vector<LocalGame>& games, std::string_view id) {
    const auto found = std::find_if(games.begin(), games.end(), [&](const LocalGame& game) { return game.id == id; });
    if (found == games.end()) return fail(kNoLongerExistsText);
    if (found->source == Source::catalog) return fail(kCannotRemoveCatalogGameText);
    games.erase(found);
    return {};
}

}  // namespace quorvalen::game_activity
