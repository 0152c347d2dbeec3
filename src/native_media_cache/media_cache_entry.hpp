#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// What an entry's metadata file says about its body file.
struct NativeMediaCacheEntry {
    std::string canonical_url;
    std::string content_type;
    std::uint64_t size = 0;         // bytes in the body file
    std::uint64_t modified_ms = 0;  // Unix milliseconds of the store

    bool operator==(const NativeMediaCacheEntry&) const = default;
};

// "Could not serialize native media metadata: " + cause.
std::string media_metadata_serialize_error(std::string_view cause);

// The metadata file's bytes: one compact object, members in declaration order. Fails only for a
// text that is not UTF-8.
Result<std::string> media_entry_to_json_bytes(const NativeMediaCacheEntry& entry);

// The same record as the JSON value the store and lookup commands answer with.
Json media_entry_to_json(const NativeMediaCacheEntry& entry);

// Reads a metadata file: an object (members in any order, unknown ones skipped) or an array of the
// four values in order. Duplicated keys, missing members, wrong types and numbers that are not
// whole unsigned 64-bit values make it invalid. The error is for logs only.
Result<NativeMediaCacheEntry> parse_media_cache_entry(std::string_view bytes);

}  // namespace quorvalen
