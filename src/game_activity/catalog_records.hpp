#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen::game_activity {

struct CatalogGame {
    std::string id;
    std::string name;
    std::vector<std::string> executableSuffixes;
    std::optional<std::string> icon;
    std::optional<std::string> logo;

    bool operator==(const CatalogGame&) const = default;
};

struct Catalog {
    std::uint32_t version = 0;
    std::optional<std::string> revision;
    std::vector<CatalogGame> games;

    bool operator==(const Catalog&) const = default;
};

// Strict read form: an object with exactly the record's keys (none unknown, none twice) or an array
// of exactly its values in key order. The error is a diagnostic for logs only.
Result<CatalogGame> read_catalog_game(const Json& value);
Result<Catalog> read_catalog(const Json& value);

// A whole document: JSON white space around one Catalog value and nothing else.
Result<Catalog> parse_catalog_json(std::string_view document);

// Compact, byte-exact write form; reading it back gives an equal record and the same bytes.
void write_catalog_json(const Catalog& catalog, std::string& buffer);
void write_catalog_game_json(const CatalogGame& game, std::string& buffer);

// Page views; nlohmann::json keeps object members in byte order of their keys.
nlohmann::json catalog_status_view(std::string_view source, std::string_view revision,
                                   std::optional<std::uint64_t> last_updated_at,
                                   const std::optional<std::string>& error);
nlohmann::json supported_game_view(const CatalogGame& game);

}  // namespace quorvalen::game_activity
