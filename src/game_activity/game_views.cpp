#include "game_activity/game_views.hpp"

namespace quorvalen::game_activity {

nlohmann::json current_game_view(const CurrentGame& game) {
    nlohmann::json object = nlohmann::json::object();
    object["gameId"] = game.gameId;
    object["name"] = game.name;
    object["startedAt"] = game.startedAt;
    return object;
}

nlohmann::json registered_game_view(const RegisteredGameView& view) {
    nlohmann::json object = nlohmann::json::object();
    if (view.catalogId) object["catalogId"] = *view.catalogId;
    object["executableName"] = view.executableName;
    object["id"] = view.id;
    object["name"] = view.name;
    object["running"] = view.running;
    object["shareEnabled"] = view.shareEnabled;
    write_game_source_field(object, "source", view.source);
    return object;
}

void write_game_source_field(nlohmann::json& object, std::string_view key, Source source) {
    object[std::string(key)] = source_text(source);
}

Json to_shell_json(const nlohmann::json& value) {
    // The shell's type keeps members in insertion order, which is the byte order they come in.
    return Json(value);
}

}  // namespace quorvalen::game_activity
