// The request headers of a media cache store, one per line: media URL, owner id, content type and
// expected size; a header past the end of the input is absent. They are read as the store reads
// them, up to the entry's names. A canonical URL is its own canonical form.
#include "fuzz_input.hpp"
#include "native_media_cache/media_cache_paths.hpp"
#include "native_media_cache/media_headers.hpp"
#include "native_media_cache/media_url.hpp"
#include "support/unicode.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = fuzz::split_fields<4>(fuzz::as_text(data, size));
    MediaHeaders headers;
    const std::string_view names[] = {kMediaUrlHeader, kMediaOwnerHeader, kMediaContentTypeHeader,
                                      kMediaExpectedSizeHeader};
    for (std::size_t i = 0; i < fields.present; ++i) headers.emplace(names[i], fields.text[i]);

    if (const auto type = media_content_type(headers)) require(is_valid_utf8(*type) && !type->empty());
    const auto expected = media_expected_size(headers);
    for (const std::uint64_t length : {std::uint64_t{1}, std::uint64_t{4096}, kMaxMediaBodyBytes}) {
        if (check_media_body_size(length, expected)) require(!expected || *expected == 0 || *expected == length);
    }
    if (const auto owner = required_media_header(headers, kMediaOwnerHeader)) {
        if (const auto key = media_owner_key(*owner)) require(key->size() == 32);
    }
    const auto url = required_media_header(headers, kMediaUrlHeader);
    if (!url) return 0;
    const auto hosts = built_in_media_hosts();
    const auto canonical = canonical_media_url(*url, hosts);
    if (!canonical) return 0;
    const auto again = canonical_media_url(*canonical, hosts);
    require(again && *again == *canonical);
    require(media_url_key(*canonical).size() == 64);
    return 0;
}
