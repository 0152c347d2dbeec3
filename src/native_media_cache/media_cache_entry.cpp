#include "native_media_cache/media_cache_entry.hpp"

#include <array>

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

constexpr std::array<std::string_view, 4> kEntryKeys = {"canonicalUrl", "contentType", "size", "modifiedMs"};

}  // namespace

std::string media_metadata_serialize_error(std::string_view cause) {
    return "Could not serialize native media metadata: " + std::string(cause);
}

Result<std::string> media_entry_to_json_bytes(const NativeMediaCacheEntry& entry) {
    if (!is_valid_utf8(entry.canonical_url)) return fail(media_metadata_serialize_error("canonicalUrl is not UTF-8"));
    if (!is_valid_utf8(entry.content_type)) return fail(media_metadata_serialize_error("contentType is not UTF-8"));
    std::string out;
    out.reserve(64 + entry.canonical_url.size() + entry.content_type.size());
    out += "{\"canonicalUrl\":";
    append_json_string(out, entry.canonical_url);
    out += ",\"contentType\":";
    append_json_string(out, entry.content_type);
    out += ",\"size\":";
    out += std::to_string(entry.size);
    out += ",\"modifiedMs\":";
    out += std::to_string(entry.modified_ms);
    out += '}';
    return out;
}

Json media_entry_to_json(const NativeMediaCacheEntry& entry) {
    Json value = Json::object();
    value["canonicalUrl"] = entry.canonical_url;
    value["contentType"] = entry.content_type;
    value["size"] = entry.size;
    value["modifiedMs"] = entry.modified_ms;
    return value;
}

Result<NativeMediaCacheEntry> parse_media_cache_entry(std::string_view bytes) {
    auto document = parse_strict_json(bytes);
    if (!document) return fail(document.error());
    auto slots = record_members(*document, RecordForm{.keys = kEntryKeys, .unknown = UnknownKeys::Skip});
    if (!slots) return fail(slots.error());
    for (std::size_t i = 0; i < kEntryKeys.size(); ++i) {
        if ((*slots)[i] == nullptr) return fail("missing " + std::string(kEntryKeys[i]));
    }
    const std::string* url = json_string(*(*slots)[0]);
    const std::string* type = json_string(*(*slots)[1]);
    const auto size = json_u64(*(*slots)[2]);
    const auto modified = json_u64(*(*slots)[3]);
    if (url == nullptr || type == nullptr || !size || !modified) return fail("a member has the wrong type");
    return NativeMediaCacheEntry{*url, *type, *size, *modified};
}

}  // namespace quorvalen
