#include "native_media_cache/media_headers.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

constexpr const char* kNotUtf8 = "Native media cache header is not valid UTF-8.";

TEST(MediaHeaders, RequiredHeaderRules) {
    struct Case {
        std::optional<std::string> value;
        Result<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, fail("Missing native media cache header: x-quorvalen-owner-id")},
        {"", std::string()},
        {"  owner\t", std::string("  owner\t")},
        {"a%2Fb%2fc", std::string("a/b/c")},
        {"%E2%82%AC 100%", std::string("\xE2\x82\xAC 100%")},  // a "%" without two hex digits stays
        {"%zz%4", std::string("%zz%4")},
        {"%FF", fail(kNotUtf8)},
        {"%C3", fail(kNotUtf8)},
        {"caf\xC3\xA9", fail("Invalid native media cache header: x-quorvalen-owner-id")},
        {"line\nbreak", fail("Invalid native media cache header: x-quorvalen-owner-id")},
        {std::string("nul\0", 4), fail("Invalid native media cache header: x-quorvalen-owner-id")},
        {"del\x7F", fail("Invalid native media cache header: x-quorvalen-owner-id")},
    };
    for (const auto& c : cases) {
        MediaHeaders headers{{"x-quorvalen-media-url", "https://x"}};
        if (c.value) headers.emplace(std::string(kMediaOwnerHeader), *c.value);
        EXPECT_EQ(required_media_header(headers, kMediaOwnerHeader), c.expected) << c.value.value_or("(absent)");
    }
}

TEST(MediaHeaders, ContentTypeFallsBackToDefault) {
    struct Case {
        std::optional<std::string> value;
        Result<std::string> expected;
    };
    const std::string fallback(kDefaultMediaContentType);
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"   \t", fallback},
        {"%20%20", fallback},
        {"%C2%A0%E2%80%83", fallback},  // decodes to Unicode white space only
        {"image/png", std::string("image/png")},
        {"image%2Fwebp", std::string("image/webp")},
        {" image/png ", std::string(" image/png ")},
        {"%20video/mp4%20", std::string(" video/mp4 ")},
        {"image/p\xC3\xA9ng", fallback},  // a byte above 126: not usable, no error
        {"bad\x01", fallback},
        {"image/%FF", fail(kNotUtf8)},
    };
    for (const auto& c : cases) {
        MediaHeaders headers;
        if (c.value) headers.emplace(std::string(kMediaContentTypeHeader), *c.value);
        EXPECT_EQ(media_content_type(headers), c.expected) << c.value.value_or("(absent)");
    }
}

TEST(MediaHeaders, ExpectedSizeParsing) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"12", 12},
        {"+12", 12},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"+", std::nullopt},
        {"++12", std::nullopt},
        {"1_000", std::nullopt},
        {"%31%32", std::nullopt},  // no percent-decoding
    };
    for (const auto& c : cases) {
        MediaHeaders headers;
        if (c.value) headers.emplace(std::string(kMediaExpectedSizeHeader), *c.value);
        EXPECT_EQ(media_expected_size(headers), c.expected) << c.value.value_or("(absent)");
    }
}

TEST(MediaHeaders, BodySizeRules) {
    constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
    struct Case {
        std::uint64_t length;
        std::optional<std::uint64_t> expected;
        Status result;
    };
    const Case cases[] = {
        {0, std::nullopt, fail("Refusing to store an empty native media file.")},
        {0, 0, fail("Refusing to store an empty native media file.")},
        {1, std::nullopt, {}},
        {12, 0, {}},  // 0 is no expectation
        {12, 12, {}},
        {12, 13, fail("Native media size mismatch: expected 13, received 12.")},
        {13, 12, fail("Native media size mismatch: expected 12, received 13.")},
        {kFourGiB, std::nullopt, {}},
        {kFourGiB, kFourGiB, {}},
        {kFourGiB + 1, std::nullopt, fail("Native media file exceeds the 4 GiB safety limit.")},
        // The limit is tested before the expectation.
        {kFourGiB + 1, 5, fail("Native media file exceeds the 4 GiB safety limit.")},
        {UINT64_MAX, std::nullopt, fail("Native media file exceeds the 4 GiB safety limit.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_media_body_size(c.length, c.expected), c.result) << c.length;
    }
}

}  // namespace
}  // namespace quorvalen
