#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "game_activity/catalog_validation.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

inline constexpr const char* kCatalogCacheUnusableText =
    "The local game catalog cache is unavailable or invalid; bundled defaults are in use until a valid server "
    "update arrives.";
inline constexpr const char* kCatalogClockText = "The system clock is unavailable; the previous game catalog was kept.";
inline constexpr const char* kCatalogSaveText =
    "Could not save the server catalog offline cache; the previous catalog was kept. Check local storage "
    "permissions.";
inline constexpr const char* kBundledCatalogInvalidText =
    "The bundled game catalog must pass the same validation as the server catalog.";

inline constexpr std::string_view kCatalogCacheFileName = "game-catalog-v1.json";
inline constexpr std::string_view kCatalogCachePendingFileName = "game-catalog-v1.json.pending";
inline constexpr std::size_t kCatalogCacheMaxBytes = 262'400;
inline constexpr std::uint64_t kCatalogCacheMaxTime = 8'640'000'000'000'000ull;

// The cache file's record: version 1, when the catalog was received, the catalog.
Result<CatalogState> read_catalog_cache(std::string_view text);
std::string write_catalog_cache(std::uint64_t last_updated_at, const Catalog& catalog);

// The catalog in use at start: the cache file when it passes every check, else the built-in one
// (with the cache text as its error when a cache file was there but unusable). Fails only when the
// built-in catalog itself is invalid.
Result<CatalogState> load_bundled_catalog(const std::filesystem::path& folder);

using MillisecondClock = std::function<Result<std::uint64_t>()>;

// Applies a catalog document from the service to the state and keeps it in the cache file. On
// failure the state keeps its catalog and takes the failure text as its error.
Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder,
                          const MillisecondClock& clock);
Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder);

}  // namespace quorvalen::game_activity
