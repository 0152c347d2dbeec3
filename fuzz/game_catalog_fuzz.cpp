// The game catalog from the service and its cache file, read as the catalog service reads them. An
// accepted catalog writes back to a document that reads as the same catalog, and into a cache file
// that reads back to the same catalog and time.
#include "fuzz_input.hpp"
#include "game_activity/catalog_cache.hpp"

using namespace quorvalen;
using namespace quorvalen::game_activity;
using fuzz::require;

namespace {

constexpr std::uint64_t kReceivedAt = 1'700'000'000'000;

void check_round_trip(const CatalogState& state) {
    std::string written;
    write_catalog_json(state.catalog, written);
    const auto read = parse_catalog_json(written);
    require(read && *read == state.catalog);
    std::string again;
    write_catalog_json(*read, again);
    require(again == written);

    const auto cached = read_catalog_cache(write_catalog_cache(kReceivedAt, state.catalog));
    require(cached && cached->catalog == state.catalog && cached->lastUpdatedAt == kReceivedAt);
    require(cached->revision == state.revision && !cached->error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (const auto state = parse_catalog_document(text, "server", kReceivedAt)) {
        require(!state->error && state->lastUpdatedAt == kReceivedAt);
        check_round_trip(*state);
    } else {
        require(state.error() == kCatalogInvalidText || state.error() == kCatalogSizeText);
    }
    if (const auto cached = read_catalog_cache(text)) {
        require(cached->source == "cache" && cached->lastUpdatedAt.has_value());
        check_round_trip(*cached);
    }
    return 0;
}
