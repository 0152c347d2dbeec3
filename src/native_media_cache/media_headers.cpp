#include "native_media_cache/media_headers.hpp"

#include "support/percent_encoding.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

constexpr const char* kNotUtf8Text = "Native media cache header is not valid UTF-8.";

bool is_visible_ascii_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return false;
    }
    return true;
}

const std::string* find_header(const MediaHeaders& headers, std::string_view name) {
    const auto found = headers.find(std::string(name));
    return found == headers.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

Result<std::string> media_header_to_string(std::string_view value) {
    std::string decoded = percent_decode(value);
    if (!is_valid_utf8(decoded)) return fail(kNotUtf8Text);
    return decoded;
}

Result<std::string> required_media_header(const MediaHeaders& headers, std::string_view name) {
    const std::string* value = find_header(headers, name);
    if (value == nullptr) return fail("Missing native media cache header: " + std::string(name));
    if (!is_visible_ascii_value(*value)) return fail("Invalid native media cache header: " + std::string(name));
    return media_header_to_string(*value);
}

Result<std::string> media_content_type(const MediaHeaders& headers) {
    const std::string* value = find_header(headers, kMediaContentTypeHeader);
    if (value == nullptr || !is_visible_ascii_value(*value)) return std::string(kDefaultMediaContentType);
    auto decoded = media_header_to_string(*value);
    if (!decoded) return decoded;
    if (trim_unicode_white_space(*decoded).empty()) return std::string(kDefaultMediaContentType);
    return decoded;
}

std::optional<std::uint64_t> media_expected_size(const MediaHeaders& headers) {
    const std::string* value = find_header(headers, kMediaExpectedSizeHeader);
    if (value == nullptr) return std::nullopt;
    return parse_unsigned_decimal(*value);
}

Status check_media_body_size(std::uint64_t length, std::optional<std::uint64_t> expected) {
    if (length == 0) return fail("Refusing to store an empty native media file.");
    if (length > kMaxMediaBodyBytes) return fail(std::string(kMediaBodyTooLargeText));
    if (expected && *expected != 0 && *expected != length) {
        return fail("Native media size mismatch: expected " + std::to_string(*expected) + ", received " +
                    std::to_string(length) + ".");
    }
    return {};
}

}  // namespace quorvalen
