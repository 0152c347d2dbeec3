#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game_activity/catalog_records.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

inline constexpr const char* kCatalogSizeText =
    "The server game catalog exceeds the safe size limit; the previous catalog was kept.";
inline constexpr const char* kCatalogInvalidText = "The server game catalog is invalid; the previous catalog was kept.";

inline constexpr std::size_t kCatalogDocumentMaxBytes = 262'144;
inline constexpr std::size_t kCatalogMaxGames = 256;

// The catalog in use with where it came from.
struct CatalogState {
    std::optional<std::uint64_t> lastUpdatedAt;
    std::string revision;  // the catalog's own, or "sha256:" and the digest of its compact form
    std::optional<std::string> error;
    std::string source;  // "bundled", "cache" or "server"
    Catalog catalog;
};

// Size bound, strict parse, then validate_catalog. Errors are the two catalog texts.
Result<CatalogState> parse_catalog_document(std::string_view document, std::string_view source,
                                            std::optional<std::uint64_t> last_updated_at);

// Every rule in order; the first that fails gives kCatalogInvalidText.
Result<CatalogState> validate_catalog(Catalog catalog, std::string_view source,
                                      std::optional<std::uint64_t> last_updated_at);

// "sha256:" followed by the digest of the compact write form.
std::string computed_catalog_revision(const Catalog& catalog);

}  // namespace quorvalen::game_activity
