/*
 * Checks the path from an update manifest's text to the decision whether to offer its package.
 * parse_update_manifest turns JSON into a version, notes, date and packages by platform, or into
 * an error; offered_package then compares that version with the installed one and looks up the
 * platform. The ordering of semantic versions that this decision rests on is tested first. Small
 * helpers build the JSON so that a case changes one part of it at a time.
 */
#include "shell/plugins/updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "support/semantic_version.hpp"

namespace quorvalen {
namespace {

// Dereferences the parse result unchecked, so it is only for texts known to be valid versions.
SemanticVersion version(std::string_view text) { return *parse_semantic_version(text); }

// Numeric parts compare as numbers, so beta.2 ranks below beta.11, where text order would put 11
// first. A number ranks below a word (alpha.1 before alpha.beta), and a release ranks above its
// own pre-releases. The last entry starts with 2^64 - 1, the largest value of 64 bits.
TEST(SemanticVersionOrder, FollowsPrecedenceRules) {
    // Each version ranks below the next one.
    const char* ascending[] = {
        "0.1.9",           "0.1.30",         "0.1.31-alpha",  "0.1.31-alpha.1", "0.1.31-alpha.beta",
        "0.1.31-beta",     "0.1.31-beta.2",  "0.1.31-beta.11", "0.1.31-rc.1",    "0.1.31",
        "0.1.32",          "0.2.0",          "1.0.0",          "10.0.0",         "18446744073709551615.0.0",
    };
    // Comparing neighbours in both directions is enough for a chain; the bound i + 1 keeps the
    // right-hand neighbour inside the array.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_EQ(compare_semantic_versions(version(ascending[i]), version(ascending[i + 1])), -1);
        EXPECT_EQ(compare_semantic_versions(version(ascending[i + 1]), version(ascending[i])), 1);
        EXPECT_EQ(compare_semantic_versions(version(ascending[i]), version(ascending[i])), 0);
    }
    // Build metadata takes no part in the order, so these two count as equal.
    EXPECT_EQ(compare_semantic_versions(version("0.1.31+build.5"), version("0.1.31")), 0);
    EXPECT_EQ(compare_semantic_versions(version("1.0.0-2"), version("1.0.0-10")), -1);
    EXPECT_EQ(compare_semantic_versions(version("1.0.0-9"), version("1.0.0-a")), -1);
}

// Both arguments are pasted in without escaping: the version must not contain a quote, and
// platforms must be a complete JSON value.
std::string manifest_text(const std::string& version, const std::string& platforms) {
    return R"({"version": ")" + version + R"(", "notes": "Fixes.", "pub_date": "2026-12-01T10:00:00Z", "platforms": )" +
           platforms + "}";
}

std::string platform_entry(const std::string& key, const std::string& url = "https://download.example/q") {
    // The signature goes in as base64; the parser hands it back decoded, which is why the tests
    // expect the plain words "signature file".
    return R"({")" + key + R"(": {"url": ")" + url + R"(", "signature": ")" + encode_base64("signature file") + R"("}})";
}

TEST(UpdateManifest, ReadsTheDocumentedFormat) {
    const auto manifest = parse_update_manifest(manifest_text("v0.1.32", platform_entry("linux-x86_64")));
    ASSERT_TRUE(manifest) << manifest.error();
    // The leading "v" of "v0.1.32" is gone after parsing.
    EXPECT_EQ(manifest->version, "0.1.32");
    EXPECT_EQ(manifest->notes, "Fixes.");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_EQ(manifest->platforms.count("linux-x86_64"), 1u);
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://download.example/q");
    EXPECT_EQ(manifest->platforms.at("linux-x86_64").signature, "signature file");

    // Notes and date may be left out; unknown members are skipped.
    const auto minimal = parse_update_manifest(
        R"({"version": "1.0.0", "platforms": {}, "extra": [1, 2]})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->notes, "");
}

TEST(UpdateManifest, RefusesMalformedDocuments) {
    // Cases range from no JSON object at all, through missing, repeated or wrongly typed members
    // and versions with a part missing or a leading zero, to a URL without https or without a host
    // and a signature that is absent or not base64.
    const std::string cases[] = {
        "",
        "[]",
        R"({"platforms": {}})",
        R"({"version": 1, "platforms": {}})",
        R"({"version": "1.0", "platforms": {}})",
        R"({"version": "01.0.0", "platforms": {}})",
        R"({"version": "1.0.0"})",
        R"({"version": "1.0.0", "version": "2.0.0", "platforms": {}})",
        R"({"version": "1.0.0", "notes": 5, "platforms": {}})",
        manifest_text("1.0.0", platform_entry("linux-x86_64", "http://download.example/q")),
        manifest_text("1.0.0", platform_entry("linux-x86_64", "https:///no-host")),
        manifest_text("1.0.0", R"({"linux-x86_64": {"url": "https://download.example/q"}})"),
        manifest_text("1.0.0", R"({"linux-x86_64": {"url": "https://download.example/q", "signature": "%%%"}})"),
        manifest_text("1.0.0", R"({"linux-x86_64": "https://download.example/q"})"),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto manifest = parse_update_manifest(text);
        ASSERT_FALSE(manifest);
        // Only the shared start is checked, as the detail after it differs from case to case.
        EXPECT_TRUE(manifest.error().starts_with("The update manifest is invalid: ")) << manifest.error();
    }
}

TEST(UpdateManifest, VersionLongerThanTheMarkerKeepsIsRefusedWithItsReason) {
    // 64 bytes is the most the post-update marker accepts; the leading "v" is not counted.
    const std::string at_limit = "1.0.0+" + std::string(58, 'b');
    for (const auto& version : {at_limit, "v" + at_limit}) {
        const auto manifest = parse_update_manifest(manifest_text(version, platform_entry("linux-x86_64")));
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(manifest->version, at_limit);
    }
    // One more character makes 65 without any "v", the first length that is refused.
    const auto long_build = parse_update_manifest(manifest_text(at_limit + "c", platform_entry("linux-x86_64")));
    ASSERT_FALSE(long_build);
    EXPECT_EQ(long_build.error(), "The update manifest is invalid: \"version\" is longer than 64 bytes.");
}

TEST(UpdateManifest, OffersOnlyAHigherVersionForThisPlatform) {
    const auto installed = version("0.1.31");
    struct Case {
        std::string version;
        bool offered;
    };
    // The installed version is 0.1.31. "0.1.31+rebuild" ranks equal to it and "0.1.31-rc.9" below
    // it, so neither is offered, while 1.0.0-rc.1 is a pre-release but still higher.
    const Case cases[] = {{"0.1.32", true}, {"1.0.0-rc.1", true}, {"0.1.31", false},
                          {"0.1.31+rebuild", false}, {"0.1.31-rc.9", false}, {"0.1.30", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto manifest = parse_update_manifest(manifest_text(c.version, platform_entry("linux-test")));
        ASSERT_TRUE(manifest);
        const auto offer = offered_package(*manifest, installed, "linux-test");
        // The result has two layers: an error if the manifest cannot serve this platform, else an
        // optional that is empty when there is nothing newer.
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->has_value(), c.offered);
    }
    const auto elsewhere = parse_update_manifest(manifest_text("0.2.0", platform_entry("windows-x86_64")));
    const auto offer = offered_package(*elsewhere, installed, "linux-test");
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), "The update manifest has no package for platform \"linux-test\".");
    // Nothing newer: no need for a package of this platform.
    const auto same = parse_update_manifest(manifest_text("0.1.31", platform_entry("windows-x86_64")));
    // The versions are compared before the platform is looked up; in the other order this manifest
    // would give the missing-package error above.
    EXPECT_TRUE(offered_package(*same, installed, "linux-test").value() == std::nullopt);
}

TEST(UpdateManifest, PlatformKeyNamesTheMachine) {
    const auto key = linux_platform_key();
    EXPECT_TRUE(key.starts_with("linux-"));
    // "linux-" is 6 characters long, so a longer key means that the machine's part is not empty.
    EXPECT_GT(key.size(), 6u);
}

}  // namespace
}  // namespace quorvalen
