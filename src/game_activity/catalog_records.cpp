#include "game_activity/catalog_records.hpp"

#include <array>

#include "support/json_text.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::array<std::string_view, 3> kCatalogKeys = {"version", "revision", "games"};
constexpr std::array<std::string_view, 5> kGameKeys = {"id", "name", "executableSuffixes", "icon", "logo"};

// Reads the members of a keyed or positional record. Unknown keys fail (duplicates already failed in
// the parser); a positional record needs every element, optional ones as a string or null.
template <std::size_t N>
Result<std::array<const Json*, N>> members(const Json& value, const std::array<std::string_view, N>& keys,
                                           std::string_view record) {
    std::array<const Json*, N> slots{};
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            bool known = false;
            for (std::size_t i = 0; i < N; ++i) {
                if (keys[i] == key) {
                    slots[i] = &member;
                    known = true;
                }
            }
            if (!known) return fail("unknown field `" + key + "` in " + std::string(record));
        }
        return slots;
    }
    if (value.is_array()) {
        if (value.size() != N) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(record) +
                        " with " + std::to_string(N) + " elements");
        }
        for (std::size_t i = 0; i < N; ++i) slots[i] = &value[i];
        return slots;
    }
    return fail("invalid type: " + json_type_phrase(value) + ", expected " + std::string(record));
}

Result<std::string> required_text(const Json* value, std::string_view key) {
    if (value == nullptr) return fail("missing field `" + std::string(key) + "`");
    if (const std::string* text = json_string(*value)) return *text;
    return fail("invalid type for `" + std::string(key) + "`: " + json_type_phrase(*value) + ", expected a string");
}

Result<std::optional<std::string>> optional_text(const Json* value, std::string_view key) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (const std::string* text = json_string(*value)) return std::optional<std::string>(*text);
    return fail("invalid type for `" + std::string(key) + "`: " + json_type_phrase(*value) + ", expected a string");
}

}  // namespace

Result<CatalogGame> read_catalog_game(const Json& value) {
    auto slots = members(value, kGameKeys, "struct CatalogGame");
    if (!slots) return fail(slots.error());
    const auto& m = *slots;
    // Required keys are tested in key order: id, name, executableSuffixes.
    auto id = required_text(m[0], "id");
    if (!id) return fail(id.error());
    auto name = required_text(m[1], "name");
    if (!name) return fail(name.error());
    if (m[2] == nullptr) return fail("missing field `executableSuffixes`");
    if (!m[2]->is_array()) return fail("invalid type for `executableSuffixes`: expected a sequence");
    CatalogGame game{std::move(*id), std::move(*name), {}, {}, {}};
    game.executableSuffixes.reserve(m[2]->size());
    for (const auto& suffix : *m[2]) {
        const std::string* text = json_string(suffix);
        if (text == nullptr) return fail("invalid type in `executableSuffixes`: expected a string");
        game.executableSuffixes.push_back(*text);
    }
    auto icon = optional_text(m[3], "icon");
    if (!icon) return fail(icon.error());
    auto logo = optional_text(m[4], "logo");
    if (!logo) return fail(logo.error());
    game.icon = std::move(*icon);
    game.logo = std::move(*logo);
    return game;
}

Result<Catalog> read_catalog(const Json& value) {
    auto slots = members(value, kCatalogKeys, "struct Catalog");
    if (!slots) return fail(slots.error());
    const auto& m = *slots;
    if (m[0] == nullptr) return fail("missing field `version`");
    const auto version = json_u32(*m[0]);
    if (!version) return fail("invalid value for `version`: expected u32");
    auto revision = optional_text(m[1], "revision");
    if (!revision) return fail(revision.error());
    if (m[2] == nullptr) return fail("missing field `games`");
    if (!m[2]->is_array()) return fail("invalid type for `games`: expected a sequence");
    Catalog catalog{*version, std::move(*revision), {}};
    catalog.games.reserve(m[2]->size());
    for (const auto& element : *m[2]) {
        auto game = read_catalog_game(element);
        if (!game) return fail(game.error());
        catalog.games.push_back(std::move(*game));
    }
    return catalog;
}

Result<Catalog> parse_catalog_json(std::string_view document) {
    auto value = parse_strict_json(document, {.duplicates = DuplicateKeys::Refuse});
    if (!value) return fail(value.error());
    return read_catalog(*value);
}

void write_catalog_game_json(const CatalogGame& game, std::string& buffer) {
    buffer += "{\"id\":";
    append_json_string(buffer, game.id);
    buffer += ",\"name\":";
    append_json_string(buffer, game.name);
    buffer += ",\"executableSuffixes\":";
    append_json_array(buffer, game.executableSuffixes, append_json_string);
    buffer += ",\"icon\":";
    append_json_string_or_null(buffer, game.icon);
    buffer += ",\"logo\":";
    append_json_string_or_null(buffer, game.logo);
    buffer.push_back('}');
}

void write_catalog_json(const Catalog& catalog, std::string& buffer) {
    buffer += "{\"version\":";
    buffer += std::to_string(catalog.version);
    if (catalog.revision) {
        buffer += ",\"revision\":";
        append_json_string(buffer, *catalog.revision);
    }
    buffer += ",\"games\":";
    append_json_array(buffer, catalog.games,
                      [](std::string& out, const CatalogGame& game) { write_catalog_game_json(game, out); });
    buffer.push_back('}');
}

nlohmann::json catalog_status_view(std::string_view source, std::string_view revision,
                                   std::optional<std::uint64_t> last_updated_at,
                                   const std::optional<std::string>& error) {
    nlohmann::json view = nlohmann::json::object();
    view["source"] = source;
    view["revision"] = revision;
    view["lastUpdatedAt"] = last_updated_at ? nlohmann::json(*last_updated_at) : nlohmann::json(nullptr);
    view["error"] = error ? nlohmann::json(*error) : nlohmann::json(nullptr);
    return view;
}

nlohmann::json supported_game_view(const CatalogGame& game) {
    nlohmann::json view = nlohmann::json::object();
    view["id"] = game.id;
    view["name"] = game.name;
    view["icon"] = game.icon ? nlohmann::json(*game.icon) : nlohmann::json(nullptr);
    view["logo"] = game.logo ? nlohmann::json(*game.logo) : nlohmann::json(nullptr);
    return view;
}

}  // namespace quorvalen::game_activity
