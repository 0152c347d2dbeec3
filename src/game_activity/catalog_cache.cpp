#include "game_activity/catalog_cache.hpp"

#include <sys/stat.h>

#include <array>

#include "game_activity/bundled_catalog.hpp"
#include "support/clock.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr std::array<std::string_view, 3> kCacheKeys = {"version", "lastUpdatedAt", "catalog"};

}  // namespace

std::string catalog_save_failure_text(std::string_view cause) {
    if (is_permission_refusal_text(cause)) return kCatalogSaveText;
    std::string text = std::string(kCatalogSaveFailedText) + " " + std::string(cause);
    if (!text.ends_with('.')) text.push_back('.');
    return text;
}

Result<CatalogState> read_catalog_cache(std::string_view text) {
    auto value = parse_strict_json(text, {.duplicates = DuplicateKeys::Refuse});
    if (!value) return fail(value.error());
    auto members = record_members(*value, {.keys = kCacheKeys, .unknown = UnknownKeys::Refuse, .accepts_array = true});
    if (!members) return fail(members.error());
    const auto& m = *members;
    if (m[0] == nullptr || m[1] == nullptr || m[2] == nullptr) return fail("a cache key is missing");
    const auto version = json_u32(*m[0]);
    const auto last_updated_at = json_u64(*m[1]);
    if (!version || *version != 1) return fail("unsupported cache version");
    if (!last_updated_at || *last_updated_at < 1 || *last_updated_at > kCatalogCacheMaxTime) {
        return fail("cache time out of range");
    }
    auto catalog = read_catalog(*m[2]);
    if (!catalog) return fail(catalog.error());
    return validate_catalog(std::move(*catalog), "cache", *last_updated_at);
}

std::string write_catalog_cache(std::uint64_t last_updated_at, const Catalog& catalog) {
    std::string text = "{\"version\":1,\"lastUpdatedAt\":" + std::to_string(last_updated_at) + ",\"catalog\":";
    write_catalog_json(catalog, text);
    text.push_back('}');
    return text;
}

Result<CatalogState> load_bundled_catalog(const std::filesystem::path& folder) {
    const auto path = folder / kCatalogCacheFileName;
    bool cache_unusable = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        const auto text = read_file_up_to(path, kCatalogCacheMaxBytes + 1);
        if (text && text->size() <= kCatalogCacheMaxBytes) {
            if (auto cached = read_catalog_cache(*text)) return cached;
        }
        cache_unusable = true;
    }
    auto bundled = parse_catalog_document(bundled_catalog_document(), "bundled", std::nullopt);
    if (!bundled) return fail(kBundledCatalogInvalidText);
    if (cache_unusable) bundled->error = kCatalogCacheUnusableText;
    return bundled;
}

Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder,
                          const MillisecondClock& clock) {
    const auto failed = [&](const char* text) {
        state.error = text;
        return fail(text);
    };
    const auto now = clock();
    if (!now) return failed(kCatalogClockText);
    auto parsed = parse_catalog_document(document, "server", *now);
    if (!parsed) {
        state.error = parsed.error();
        return fail(parsed.error());
    }
    if (parsed->catalog == state.catalog && state.source == "server" && !state.error) return {};

    const auto not_saved = [&](std::string_view cause) {
        state.error = catalog_save_failure_text(cause);
        return fail(*state.error);
    };
    const std::string text = write_catalog_cache(*now, parsed->catalog);
    // A cache file the next start would refuse must not be written: the catalog would be lost on
    // restart without anyone noticing. The bound admits every valid document, so this is a guard.
    if (text.size() > kCatalogCacheMaxBytes) return not_saved(kCatalogTooLargeForCacheText);
    if (auto made = create_folders(folder); !made) return not_saved(made.error());
    const auto written = write_file_atomically({.target = folder / kCatalogCacheFileName,
                                                .temp = folder / kCatalogCachePendingFileName,
                                                .durability = Durability::WriteThrough},
                                               text);
    if (!written) return not_saved(written.error().text);
    state = std::move(*parsed);
    return {};
}

Status save_catalog_cache(CatalogState& state, std::string_view document, const std::filesystem::path& folder) {
    return save_catalog_cache(state, document, folder, [] { return current_time_ms(); });
}

}  // namespace quorvalen::game_activity
