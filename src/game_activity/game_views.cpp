#include "game_activity/game_views.hpp"

namespace quorvalen::game_activity {

Json current_game_view(const CurrentGame& game) {
    Json object = Json::object();
    object["gameId"] = game.gameId;
    object["name"] = game.name;
    object["startedAt"] = game.startedAt;
    return object;
}

Json registered_game_view(const RegisteredGameView& view) {
    Json object = Json::object();
    if (view.catalogId) object["catalogId"] = *view.catalogId;
    object["executableName"] = view.executableName;
    object["id"] = view.id;
    object["name"] = view.name;
    object["running"] = view.running;
    object["shareEnabled"] = view.shareEnabled;
    write_game_source_field(object, "source", view.source);
    return object;
}

void write_game_source_field(Json& object, std::string_view key, Source source) {
    object[std::string(key)] = source_text(source);
}

}  // namespace quorvalen::game_activity
