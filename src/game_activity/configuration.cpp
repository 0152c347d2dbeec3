#include "game_activity/configuration.hpp"

#include <array>

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::array<std::string_view, 6> kKeys = {"version",          "detectionEnabled", "games",
                                                    "pausedCatalogIds", "ignoredCatalog",   "nextManualId"};

Result<std::set<std::string>> read_id_set(const Json& value) {
    if (!value.is_array()) return fail("expected an array of strings");
    std::set<std::string> ids;
    for (const auto& element : value) {
        const auto* text = json_string(element);
        if (!text) return fail("expected a string");
        ids.insert(*text);
    }
    return ids;
}

Result<Configuration> read_fields(const std::array<const Json*, 6>& slots) {
    for (const auto field : {ConfigurationField::version, ConfigurationField::detectionEnabled,
                             ConfigurationField::games, ConfigurationField::nextManualId}) {
        if (!slots[static_cast<std::size_t>(field)]) {
            return fail("missing field " + std::string(kKeys[static_cast<std::size_t>(field)]));
        }
    }
    Configuration record;
    const auto version = json_u32(*slots[0]);
    if (!version) return fail("invalid version");
    record.version = *version;
    const auto detection = json_bool(*slots[1]);
    if (!detection) return fail("invalid detectionEnabled");
    record.detectionEnabled = *detection;
    auto games = read_local_game_elements(*slots[2]);
    if (!games) return fail(games.error());
    record.games = std::move(*games);
    for (std::size_t i : {3u, 4u}) {
        if (!slots[i]) continue;
        auto ids = read_id_set(*slots[i]);
        if (!ids) return fail(ids.error());
        (i == 3 ? record.pausedCatalogIds : record.ignoredCatalog) = std::move(*ids);
    }
    const auto next = json_u64(*slots[5]);
    if (!next) return fail("invalid nextManualId");
    record.nextManualId = *next;
    return record;
}

bool texts_are_utf8(const Configuration& configuration) {
    for (const auto& game : configuration.games) {
        for (const std::string* text : {&game.id, &game.name, &game.executableName, &game.executablePath}) {
            if (!is_valid_utf8(*text)) return false;
        }
        if (game.catalogId && !is_valid_utf8(*game.catalogId)) return false;
    }
    for (const auto& id : configuration.pausedCatalogIds) {
        if (!is_valid_utf8(id)) return false;
    }
    return true;
}

}  // namespace

Result<ConfigurationField> identify_configuration_key(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key) return static_cast<ConfigurationField>(i);
    }
    return fail("unknown field `" + std::string(key) +
                "`, expected one of `version`, `detectionEnabled`, `games`, `pausedCatalogIds`, "
                "`ignoredCatalog`, `nextManualId`");
}

Result<Configuration> read_configuration(const Json& value) {
    std::array<const Json*, 6> slots{};
    if (value.is_object()) {
        // The strict reader has already refused keys given twice.
        for (const auto& [key, member] : value.items()) {
            const auto field = identify_configuration_key(key);
            if (!field) return fail(field.error());
            slots[static_cast<std::size_t>(*field)] = &member;
        }
    } else if (value.is_array()) {
        if (value.size() != kKeys.size()) return fail("expected an array of 6 elements");
        for (std::size_t i = 0; i < kKeys.size(); ++i) slots[i] = &value[i];
    } else {
        return fail("expected struct Configuration");
    }
    return read_fields(slots);
}

Result<Configuration> json_stream_read_configuration(std::string_view document) {
    auto value = parse_strict_json(document);
    if (!value) return fail(value.error());
    return read_configuration(*value);
}

Result<std::string> encode_configuration(const Configuration& configuration) {
    if (!texts_are_utf8(configuration)) return fail("a text is not UTF-8");
    std::string out;
    out.reserve(128);
    out += "{\"version\":" + std::to_string(configuration.version);
    out += ",\"detectionEnabled\":";
    append_json_bool(out, configuration.detectionEnabled);
    out += ",\"games\":";
    append_json_array(out, configuration.games, write_local_game);
    out += ",\"pausedCatalogIds\":";
    append_json_array(out, configuration.pausedCatalogIds, append_json_string);
    out += ",\"nextManualId\":" + std::to_string(configuration.nextManualId) + "}";
    return out;
}

}  // namespace quorvalen::game_activity
