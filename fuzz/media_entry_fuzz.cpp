// A media cache entry's metadata file, read as a lookup reads it. An accepted record writes back to
// bytes that read as the same record, and to the same bytes again.
#include "fuzz_input.hpp"
#include "native_media_cache/media_cache_entry.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entry = parse_media_cache_entry(fuzz::as_text(data, size));
    if (!entry) return 0;
    fuzz::require_round_trip(*entry, parse_media_cache_entry, [](const NativeMediaCacheEntry& value) {
        auto written = media_entry_to_json_bytes(value);
        require(written.has_value());
        return *written;
    });
    (void)media_entry_to_json(*entry);
    return 0;
}
