#include "game_activity/local_game.hpp"

#include <array>

#include "game_activity/game_identifiers.hpp"
#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::array<std::string_view, 7> kKeys = {"id",           "name",           "executableName", "source",
                                                    "shareEnabled", "executablePath", "catalogId"};
constexpr std::size_t kCatalogIdSlot = 6;
constexpr std::size_t kMaxExecutablePathUnits = 32768;

Result<Source> source_from_word(std::string_view word) {
    if (word == "catalog") return Source::catalog;
    if (word == "manual") return Source::manual;
    return fail("unknown variant of Source");
}

// "catalog", "manual", or an object with exactly one of those keys and the value null.
Result<Source> read_source(const Json& value) {
    if (const auto* word = json_string(value)) return source_from_word(*word);
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        return source_from_word(value.begin().key());
    }
    return fail("expected a Source");
}

Result<std::string> read_text(const Json& value, std::string_view key) {
    if (const auto* text = json_string(value)) return *text;
    return fail("expected a string for " + std::string(key));
}

Result<LocalGame> read_fields(const std::array<const Json*, 7>& slots) {
    for (std::size_t i = 0; i < kCatalogIdSlot; ++i) {
        if (!slots[i]) return fail("missing field " + std::string(kKeys[i]));
    }
    LocalGame game;
    std::string* texts[] = {&game.id, &game.name, &game.executableName};
    for (std::size_t i = 0; i < 3; ++i) {
        auto text = read_text(*slots[i], kKeys[i]);
        if (!text) return fail(text.error());
        *texts[i] = std::move(*text);
    }
    auto source = read_source(*slots[3]);
    if (!source) return fail(source.error());
    game.source = *source;
    const auto share = json_bool(*slots[4]);
    if (!share) return fail("expected a boolean for shareEnabled");
    game.shareEnabled = *share;
    auto path = read_text(*slots[5], kKeys[5]);
    if (!path) return fail(path.error());
    game.executablePath = std::move(*path);
    if (const Json* catalog = slots[kCatalogIdSlot]; catalog && !catalog->is_null()) {
        auto id = read_text(*catalog, kKeys[kCatalogIdSlot]);
        if (!id) return fail(id.error());
        game.catalogId = std::move(*id);
    }
    return game;
}

}  // namespace

std::string_view source_text(Source source) { return source == Source::catalog ? "catalog" : "manual"; }

Result<LocalGame> read_local_game(const Json& value) {
    std::array<const Json*, 7> slots{};
    if (value.is_object()) {
        // The strict reader has already refused keys given twice.
        for (const auto& [key, member] : value.items()) {
            std::size_t i = 0;
            while (i < kKeys.size() && kKeys[i] != key) ++i;
            if (i == kKeys.size()) return fail("unknown field " + key);
            slots[i] = &member;
        }
    } else if (value.is_array()) {
        if (value.size() != kKeys.size()) return fail("expected an array of 7 elements");
        for (std::size_t i = 0; i < kKeys.size(); ++i) slots[i] = &value[i];
    } else {
        return fail("expected a LocalGame record");
    }
    return read_fields(slots);
}

Result<std::vector<LocalGame>> read_local_game_elements(const Json& value) {
    if (!value.is_array()) return fail("expected an array of LocalGame");
    std::vector<LocalGame> games;
    for (const auto& element : value) {
        auto game = read_local_game(element);
        if (!game) return fail(game.error());
        games.push_back(std::move(*game));
    }
    return games;
}

void write_local_game(std::string& out, const LocalGame& game) {
    out += "{\"id\":";
    append_json_string(out, game.id);
    out += ",\"name\":";
    append_json_string(out, game.name);
    out += ",\"executableName\":";
    append_json_string(out, game.executableName);
    out += ",\"source\":\"";
    out += source_text(game.source);
    out += "\",\"shareEnabled\":";
    append_json_bool(out, game.shareEnabled);
    out += ",\"executablePath\":";
    append_json_string(out, game.executablePath);
    out += ",\"catalogId\":";
    append_json_string_or_null(out, game.catalogId);
    out.push_back('}');
}

std::optional<std::size_t> utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t offset = 0;
    while (offset < utf8.size()) {
        const auto c = next_code_point(utf8, offset);
        if (!c) return std::nullopt;
        units += *c >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool validate_registered_game(const LocalGame& game, std::set<std::string>& seen_ids,
                              std::set<std::string>& seen_paths) {
    if (!is_registered_game_id(game.id)) return false;
    const auto name = validate_game_name(game.name);
    if (!name || *name != game.name) return false;
    const auto path_units = utf16_length(game.executablePath);
    if (game.executablePath.empty() || !path_units || *path_units > kMaxExecutablePathUnits) return false;
    if (game.executableName.empty() || game.executableName.find_first_of("/\\") != std::string::npos) return false;
    if (!seen_ids.insert(game.id).second) return false;
    if (!seen_paths.insert(game.executablePath).second) return false;
    if (game.source == Source::manual) return !game.catalogId.has_value();
    return game.catalogId && is_catalog_id_key(*game.catalogId);
}

}  // namespace quorvalen::game_activity
