#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// Request headers of a store call as the IPC bridge hands them over: names in lower case, and the
// first value of a header that came more than once.
using MediaHeaders = std::map<std::string, std::string>;

inline constexpr std::string_view kMediaUrlHeader = "x-quorvalen-media-url";
inline constexpr std::string_view kMediaOwnerHeader = "x-quorvalen-owner-id";
inline constexpr std::string_view kMediaContentTypeHeader = "x-quorvalen-content-type";
inline constexpr std::string_view kMediaExpectedSizeHeader = "x-quorvalen-expected-size";

inline constexpr std::string_view kDefaultMediaContentType = "application/octet-stream";

// Percent-decodes a header value ("%" without two hex digits stays) into UTF-8 text.
Result<std::string> media_header_to_string(std::string_view value);

// A header that must be present and made of tab and visible ASCII only, decoded.
Result<std::string> required_media_header(const MediaHeaders& headers, std::string_view name);

// The stored content type: the decoded header, or the default when the header is absent, holds a
// byte outside tab and visible ASCII, or decodes to white space only. Fails only when it decodes to
// bytes that are not UTF-8.
Result<std::string> media_content_type(const MediaHeaders& headers);

// The expected body length: an optional "+" and decimal digits that fit 64 bits; anything else,
// and an absent header, is no expectation.
std::optional<std::uint64_t> media_expected_size(const MediaHeaders& headers);

// Largest body a store accepts: 4 GiB exactly.
inline constexpr std::uint64_t kMaxMediaBodyBytes = std::uint64_t{1} << 32;
inline constexpr std::string_view kMediaBodyTooLargeText = "Native media file exceeds the 4 GiB safety limit.";

// The size rules of a store body of `length` bytes, checked before anything touches the disk.
Status check_media_body_size(std::uint64_t length, std::optional<std::uint64_t> expected);

}  // namespace quorvalen
