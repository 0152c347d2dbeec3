#pragma once
#include <filesystem>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "game_activity/catalog_validation.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

inline constexpr const char* kCatalogCacheUnusableText =
    "The local game catalog cache is unavailable or invalid; bundled defaults are in use until a valid server "
    "update arrives.";
inline constexpr const char* kCatalogClockText = "The system clock is unavailable; the previous game catalog was kept.";
// A failed cache write: the permissions advice only when the file system refused for want of
// permission; any other cause is named after the first sentence.
inline constexpr const char* kCatalogSaveText =
    "Could not save the server catalog offline cache; the previous catalog was kept. Check local storage "
    "permissions.";
inline constexpr const char* kCatalogSaveFailedText =
    "Could not save the server catalog offline cache; the previous catalog was kept.";
inline constexpr const char* kCatalogTooLargeForCacheText = "The catalog is larger than the offline cache may hold.";
inline constexpr const char* kBundledCatalogInvalidText =
    "The bundled game catalog must pass the same validation as the server catalog.";

inline constexpr std::string_view kCatalogCacheFileName = "game-catalog-v1.json";
inline constexpr std::string_view kCatalogCachePendingFileName = "game-catalog-v1.json.pending";
inline constexpr std::uint64_t kCatalogCacheMaxTime = 8'640'000'000'000'000ull;

namespace catalog_cache_bound {

// `"key":` for each key.
constexpr std::size_t member_names_bytes(std::initializer_list<std::string_view> keys) {
    std::size_t bytes = 0;
    for (const auto key : keys) bytes += key.size() + 3;
    return bytes;
}

constexpr std::size_t decimal_digits(std::uint64_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace catalog_cache_bound

// How much longer the written form of a catalog can be than the document it came in: a catalog or a
// game sent as an array of its values gains its member names (a game gains them all, its images
// written as null either way). Nothing else grows: white space and escapes the service sent are
// dropped, the writer escapes only what validation lets through escaped in any form (quote and
// backslash), and members left out gain less than an array's names.
inline constexpr std::size_t kCatalogWriteFormGrowth =
    kCatalogMaxGames * catalog_cache_bound::member_names_bytes({"id", "name", "executableSuffixes", "icon", "logo"}) +
    catalog_cache_bound::member_names_bytes({"version", "revision", "games"});
// The cache record around the catalog, with the longest time it may hold.
inline constexpr std::size_t kCatalogCacheWrapperBytes =
    std::string_view(R"({"version":1,"lastUpdatedAt":)").size() +
    catalog_cache_bound::decimal_digits(kCatalogCacheMaxTime) + std::string_view(R"(,"catalog":)").size() + 1;
// Every catalog the download bound admits fits the cache file.
inline constexpr std::size_t kCatalogCacheMaxBytes =
    kCatalogDocumentMaxBytes + kCatalogWriteFormGrowth + kCatalogCacheWrapperBytes;
static_assert(kCatalogCacheMaxBytes == 274'262);

// The cache file's record: version 1, when the catalog was received, the catalog.
Result<CatalogState> read_catalog_cache(std::string_view text);
std::string write_catalog_cache(std::uint64_t last_updated_at, const Catalog& catalog);

// The catalog in use at start: the cache file when it passes every check, else the built-in one
// (with the cache text as its error when a cache file was there but unusable). Fails only when the
// built-in catalog itself is invalid.
Result<CatalogState> load_bundled_catalog(const std::filesystem::path& folder);

using MillisecondClock = std::function<Result<std::uint64_t>()>;

// The text of a cache write that failed with `cause`, a system error text or the program's own.
std::string catalog_save_failure_text(std::string_view cause);

// Applies a catalog document from the service to the state and keeps it in the cache file. On
// failure the state keeps its catalog and takes the failure text as its error.
Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder,
                          const MillisecondClock& clock);
Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder);

}  // namespace quorvalen::game_activity
