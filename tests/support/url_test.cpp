#include "support/url.hpp"

#include <gtest/gtest.h>

#include "support/percent_encoding.hpp"
#include "support/unicode.hpp"
#include "support/url_host.hpp"

namespace quorvalen {
namespace {

TEST(Url, KeepsEmptyAndAbsentQueryAndFragmentApart) {
    const auto bare = parse_url("https://example.com/p");
    const auto empty = parse_url("https://example.com/p?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_FALSE(bare->query.has_value());
    EXPECT_FALSE(bare->fragment.has_value());
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->href(), "https://example.com/p?#");
}

TEST(Url, EffectivePortFallsBackToTheSchemeDefault) {
    struct Case {
        const char* input;
        std::optional<std::uint16_t> port;
        std::optional<std::uint16_t> effective;
    };
    const Case cases[] = {
        {"https://h/", std::nullopt, 443},  {"https://h:443/", std::nullopt, 443}, {"https://h:8443/", 8443, 8443},
        {"http://h:443/", 443, 443},        {"ws://h/", std::nullopt, 80},         {"foo://h/", std::nullopt, std::nullopt},
        {"foo://h:443/", 443, 443},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->port, c.port) << c.input;
        EXPECT_EQ(url->effective_port(), c.effective) << c.input;
    }
}

TEST(Url, HostIsAbsentOnlyWhereThereIsNoAuthority) {
    EXPECT_FALSE(parse_url("mailto:a@b")->host.has_value());
    EXPECT_TRUE(parse_url("mailto:a@b")->has_opaque_path);
    EXPECT_FALSE(parse_url("foo:/x")->host.has_value());
    EXPECT_EQ(parse_url("foo:///x")->host, "");
    EXPECT_EQ(parse_url("file:///x")->host, "");
}

TEST(Url, ReplacesInvalidUtf8WithReplacementCharacters) {
    const auto url = parse_url("https://example.com/a\xFF\xC3?\xE2\x82#\xC0\xAF");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path, "/a%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->query, "%EF%BF%BD");
    EXPECT_EQ(url->fragment, "%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse_url("https://ex\xFF" "ample.com/"));
}

TEST(Url, SetHostParsesTheNewHostForTheScheme) {
    auto url = *parse_url("https://user:pw@old.example:8443/p?q#f");
    EXPECT_TRUE(set_url_host(url, "New.Example"));
    EXPECT_EQ(url.href(), "https://user:pw@new.example:8443/p?q#f");
    EXPECT_TRUE(set_url_host(url, "0x7f.1"));
    EXPECT_EQ(url.host, "127.0.0.1");
    for (const char* bad : {"", "a b", "a:1", "[::1", "xn--"}) {
        EXPECT_FALSE(set_url_host(url, bad)) << bad;
        EXPECT_EQ(url.host, "127.0.0.1") << bad;
    }
    auto opaque = *parse_url("mailto:x");
    EXPECT_FALSE(set_url_host(opaque, "h"));
    auto other = *parse_url("foo://h/p");
    EXPECT_TRUE(set_url_host(other, "A%zz"));
    EXPECT_EQ(other.href(), "foo://A%zz/p");
}

// Node 20's URL class gets these wrong ("." prefixes of segment names, ".." at the top of a
// non-special path), so they are checked here against the standard's own algorithm instead.
TEST(Url, ResolvesDotSegmentsWhereNodeDoesNot) {
    struct Case {
        const char* input;
        const char* href;
        const char* path;
    };
    const Case cases[] = {
        {"file:///foo/.bar/../baz.js", "file:///foo/baz.js", "/foo/baz.js"},
        {"sc://x/a/.b/../c", "sc://x/a/c", "/a/c"},
        {"sc://x/..", "sc://x/", "/"},
        {"sc://x/%2e%2e", "sc://x/", "/"},
        {"sc:/..", "sc:/", "/"},
        {"sc:/./..", "sc:/", "/"},
        {"sc://a/./..", "sc://a/", "/"},
        {"sc:/a/../..//p", "sc:/.//p", "//p"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        EXPECT_EQ(url->path, c.path) << c.input;
    }
}

TEST(UrlHost, SerialisesIpv6WithTheFirstLongestZeroRunCompressed) {
    struct Case {
        std::array<std::uint16_t, 8> address;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 1, 0, 0, 1, 0, 0}, "1:0:1::1:0:0"},
        {{1, 0, 0, 1, 0, 0, 1, 1}, "1::1:0:0:1:1"},
        {{1, 0, 1, 0, 1, 0, 1, 0}, "1:0:1:0:1:0:1:0"},
        {{0xabcd, 0xffff, 0, 0, 0, 0, 0x10, 0}, "abcd:ffff::10:0"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize_ipv6(c.address), c.text);
}

TEST(UrlHost, OpaqueHostsKeepTheirTextButPercentEncodeControlsAndNonAscii) {
    EXPECT_EQ(parse_host("LocalHost", true), "LocalHost");
    EXPECT_EQ(parse_host("\xC3\xBC", true), "%C3%BC");
    EXPECT_EQ(parse_host("", true), "");
    EXPECT_FALSE(parse_host("a b", true));
    EXPECT_FALSE(parse_host("", false));
}

TEST(PercentEncoding, DecodesOnlyCompleteEscapes) {
    EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
    EXPECT_EQ(percent_encode("a b~\xC3\xA9", PercentEncodeSet::FormUrlencoded), "a%20b%7E%C3%A9");
    EXPECT_EQ(percent_encode("a b~'", PercentEncodeSet::Path), "a%20b~'");
}

TEST(Unicode, DecodesInvalidUtf8AsBrowsersDo) {
    // One U+FFFD per maximal ill-formed subsequence.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode_utf8_lossy("a\xC3\xA9z"), "a\xC3\xA9z");
    EXPECT_EQ(decode_utf8_lossy("\xE2\x82" "a"), fffd + "a");
    EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), fffd + fffd);
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);
    EXPECT_EQ(decode_utf8_lossy("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
    EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x8E"), fffd);
}

}  // namespace
}  // namespace quorvalen
