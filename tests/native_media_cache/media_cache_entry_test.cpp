/*
 * Checks the JSON form of a cache entry in both directions. Writing gives one exact compact text
 * with a fixed member order, while reading accepts other layouts but insists on the right types,
 * one value per member and nothing after the end.
 */
#include "native_media_cache/media_cache_entry.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

const NativeMediaCacheEntry kEntry{"https://media.example/a.png?x=1", "image/png", 12, 1700000000123};

TEST(MediaCacheEntry, WritesCompactMembersInOrder) {
    EXPECT_EQ(*media_entry_to_json_bytes(kEntry),
              R"({"canonicalUrl":"https://media.example/a.png?x=1","contentType":"image/png","size":12,)"
              R"("modifiedMs":1700000000123})");
    // The reply value serialises to the same bytes.
    EXPECT_EQ(media_entry_to_json(kEntry).dump(), *media_entry_to_json_bytes(kEntry));

    // Quotes and line breaks are escaped while the two UTF-8 bytes of the accented letter go out
    // as they are. The largest 64-bit size must appear in full, not as a negative number or a
    // rounded one.
    const NativeMediaCacheEntry escaped{"u", "text/\"x\"\n\xC3\xA9", UINT64_MAX, 0};
    EXPECT_EQ(*media_entry_to_json_bytes(escaped),
              "{\"canonicalUrl\":\"u\",\"contentType\":\"text/\\\"x\\\"\\n\xC3\xA9\",\"size\":18446744073709551615,"
              "\"modifiedMs\":0}");
    EXPECT_EQ(*parse_media_cache_entry(*media_entry_to_json_bytes(escaped)), escaped);
}

TEST(MediaCacheEntry, SerialiseFailureNamesCause) {
    // The byte FF can never occur in UTF-8, so this content type cannot be written as JSON text.
    auto written = media_entry_to_json_bytes({"u", "bad \xFF", 1, 1});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("Could not serialize native media metadata: ")) << written.error();
}

TEST(MediaCacheEntry, ReadsEveryValidForm) {
    // The last form is an array without names, so its values count by position: URL, content type,
    // size, modification time.
    const char* valid[] = {
        R"({"canonicalUrl":"https://media.example/a.png?x=1","contentType":"image/png","size":12,"modifiedMs":1700000000123})",
        // Another order, white space and line breaks.
        " {\n\t\"modifiedMs\" : 1700000000123,\r\n \"size\":12, \"contentType\":\"image/png\",\n"
        " \"canonicalUrl\":\"https://media.example/a.png?x=1\" }\n",
        // Unknown members are skipped whatever their value.
        R"({"future":{"a":[1,2,{"b":null}]},"canonicalUrl":"https://media.example/a.png?x=1","contentType":"image/png","size":12,"modifiedMs":1700000000123,"x":-1.5e3})",
        R"(["https://media.example/a.png?x=1","image/png",12,1700000000123])",
    };
    for (const char* text : valid) {
        auto entry = parse_media_cache_entry(text);
        ASSERT_TRUE(entry) << text << ": " << entry.error();
        EXPECT_EQ(*entry, kEntry) << text;
    }
}

TEST(MediaCacheEntry, RefusesInvalidFiles) {
    // 12.0 and 1e3 are whole numbers in value but not written as integers, and
    // 18446744073709551616 is 2^64, one too many for the field. An array needs exactly four
    // values, so three and five both fail. A byte order mark in front or anything but white space
    // behind spoils an otherwise valid record.
    const char* invalid[] = {
        R"({"canonicalUrl":"u","contentType":"t","size":12.0,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":-1,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":1e3,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":18446744073709551616,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":"12","modifiedMs":1})",
        R"({"canonicalUrl":1,"contentType":"t","size":12,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":12,"size":12,"modifiedMs":1})",
        R"({"canonicalUrl":"u","contentType":"t","size":12})",
        R"({"canonicalUrl":"u","contentType":"t","size":12,"modifiedMs":null})",
        R"({"canonicalUrl":"u","contentType":"t","size":12,"modifiedMs":1} x)",
        R"({"canonicalUrl":"u","contentType":"t","size":12,"modifiedMs":1}{})",
        R"(["u","t",12])",
        R"(["u","t",12,1,2])",
        "\xEF\xBB\xBF{\"canonicalUrl\":\"u\",\"contentType\":\"t\",\"size\":12,\"modifiedMs\":1}",
        R"("u")",
        "",
    };
    for (const char* text : invalid) EXPECT_FALSE(parse_media_cache_entry(text)) << text;
}

}  // namespace
}  // namespace quorvalen
