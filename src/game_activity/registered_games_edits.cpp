#include "game_activity/registered_games_edits.hpp"

#include <algorithm>
#include <limits>

#include "game_activity/game_identifiers.hpp"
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

Status add_manual_game(Configuration& configuration, std::string name, const InspectedProcess& process) {
    auto& games = configuration.games;
    if (std::any_of(games.begin(), games.end(),
                    [&](const LocalGame& game) { return game.executablePath == process.imagePath; })) {
        return fail(kAlreadyRegisteredText);
    }
    if (games.size() >= kMaxRegisteredGames) return fail(kRegisteredGamesFullText);
    if (configuration.nextManualId == std::numeric_limits<std::uint64_t>::max()) return fail(kIdentityLimitText);
    games.push_back(LocalGame{manual_game_id(configuration.nextManualId), std::move(name), process.executableName,
                              Source::manual, true, process.imagePath, std::nullopt});
    ++configuration.nextManualId;
    return {};
}

}  // namespace quorvalen::game_activity
