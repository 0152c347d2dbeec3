/*
 * Reads configuration text into a record with json_stream_read_configuration and writes it back
 * with encode_configuration. The reader is strict about keys, types and trailing text, but accepts
 * two shapes: an object with named members in any order, or an array of the same values by
 * position. The encoder writes one fixed member order and leaves out ignoredCatalog, so a record
 * survives the round trip only while that set is empty.
 */
#include "game_activity/configuration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/unicode.hpp"

namespace quorvalen::game_activity {
namespace {

// Has no catalogId, which the reader accepts; the encoder later writes the missing value as null.
constexpr std::string_view kGame =
    R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":"/g/game.exe"})";

// The two id sets may be left out and then read as empty. The four members given here are the
// required ones.
TEST(ConfigurationRead, MinimalDocument) {
    const auto record =
        json_stream_read_configuration(R"({"version":2,"detectionEnabled":false,"games":[],"nextManualId":4})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 2u);
    EXPECT_FALSE(record->detectionEnabled);
    EXPECT_TRUE(record->games.empty());
    EXPECT_TRUE(record->pausedCatalogIds.empty());
    EXPECT_TRUE(record->ignoredCatalog.empty());
    EXPECT_EQ(record->nextManualId, 4u);
    EXPECT_FALSE(record->migratedOnLoad);
}

TEST(ConfigurationRead, Matrix) {
    // Each text breaks or stretches one rule. Required are version, detectionEnabled, games and
    // nextManualId. A key that is unknown, repeated or in another case fails, and so does null for
    // a member, even for the two sets that may be absent.
    struct Case {
        std::string text;
        bool ok;
    };
    const std::string games = "[" + std::string(kGame) + "]";
    // Numbers must be plain integers within their type: version 2.0 and 2e0 fail, and so does
    // 4294967296, which is one past 32 bits, while nextManualId goes up to 18446744073709551615,
    // the largest 64-bit value. Version 3 passes because the reader does not judge which versions
    // are supported. The array form needs exactly six elements: version, detectionEnabled, games,
    // paused ids, ignored ids, nextManualId. Blank space around the document is allowed, but a
    // byte order mark or anything after the value is not.
    const Case cases[] = {
        {R"({"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[]})", false},
        {"{}", false},
        {R"({"Version":2,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":1,"extra":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":1,"ignoredCatalogIds":[]})", false},
        {R"({"version":2,"version":2,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":null,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":null,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":null,"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"pausedCatalogIds":null,"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"ignoredCatalog":null,"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":null})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"pausedCatalogIds":[],"ignoredCatalog":[],"nextManualId":1})", true},
        {R"({"version":2.0,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":2e0,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":-1,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":4294967296,"detectionEnabled":true,"games":[],"nextManualId":1})", false},
        {R"({"version":3,"detectionEnabled":true,"games":[],"nextManualId":1})", true},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":0})", true},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":18446744073709551615})", true},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":18446744073709551616})", false},
        {R"({"version":2,"detectionEnabled":1,"games":[],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":{},"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"pausedCatalogIds":[1],"nextManualId":1})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[1],"nextManualId":1})", false},
        {R"([2,true,[],[],[],1])", true},
        {"[2,true," + games + R"(,["a"],["b"],9])", true},
        {R"([2,true,[],[],1])", false},
        {R"([2,true,[],[],[],1,1])", false},
        {R"([2,true,[],null,[],1])", false},
        {" \t\r\n{\"version\":2,\"detectionEnabled\":true,\"games\":[],\"nextManualId\":1} \n", true},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":1} {})", false},
        {R"({"version":2,"detectionEnabled":true,"games":[],"nextManualId":1},)", false},
        {"\xEF\xBB\xBF{\"version\":2,\"detectionEnabled\":true,\"games\":[],\"nextManualId\":1}", false},
        {"", false},
        {"   ", false},
        {"\"text\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_stream_read_configuration(c.text).has_value(), c.ok) << c.text;
}

// Repeats inside a set are no error, unlike a repeated member key, which fails the whole document.
TEST(ConfigurationRead, SetsCollapseRepeats) {
    const auto record = json_stream_read_configuration(
        R"({"version":1,"detectionEnabled":true,"games":[],"pausedCatalogIds":["a","a","a"],"ignoredCatalog":["b","b"],"nextManualId":1})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pausedCatalogIds, (std::set<std::string>{"a"}));
    EXPECT_EQ(record->ignoredCatalog, (std::set<std::string>{"b"}));
}

TEST(ConfigurationRead, UnknownKeyDiagnosticNamesTheKeys) {
    EXPECT_TRUE(identify_configuration_key("games"));
    EXPECT_EQ(*identify_configuration_key("nextManualId"), ConfigurationField::nextManualId);
    const auto unknown = identify_configuration_key("IgnoredCatalog");
    ASSERT_FALSE(unknown);
    // The search is for the lower-case spelling, so an error that merely echoed the wrong key
    // would not match.
    EXPECT_NE(unknown.error().find("`ignoredCatalog`"), std::string::npos);
    // Keys are compared exactly; a leading space is not trimmed.
    EXPECT_FALSE(identify_configuration_key(" version"));
}

TEST(ConfigurationEncode, FixedMemberOrderWithoutIgnoredCatalog) {
    // The members come in the reverse of the written order and the paused ids as b, a. The output
    // has to restore the fixed order and, since the ids are held in a std::set, list them as a, b.
    const auto record = json_stream_read_configuration(
        R"({"nextManualId":3,"ignoredCatalog":["z"],"pausedCatalogIds":["b","a"],"games":[)" + std::string(kGame) +
        R"(],"detectionEnabled":true,"version":1})");
    ASSERT_TRUE(record);
    const auto encoded = encode_configuration(*record);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded,
              R"({"version":1,"detectionEnabled":true,"games":[{"id":"manual:1","name":"Game","executableName":"game.exe",)"
              R"("source":"manual","shareEnabled":true,"executablePath":"/g/game.exe","catalogId":null}],)"
              R"("pausedCatalogIds":["a","b"],"nextManualId":3})");
    const auto back = json_stream_read_configuration(*encoded);
    ASSERT_TRUE(back);
    // Compared member by member because the whole records differ: the ignored id z was read but
    // never written, so it is missing after the second read.
    EXPECT_EQ(back->games, record->games);
    EXPECT_EQ(back->pausedCatalogIds, record->pausedCatalogIds);
    EXPECT_TRUE(back->ignoredCatalog.empty());
}

TEST(ConfigurationEncode, NewRecordAndInvalidText) {
    EXPECT_EQ(*encode_configuration(Configuration{}),
              R"({"version":2,"detectionEnabled":true,"games":[],"pausedCatalogIds":[],"nextManualId":1})");
    Configuration bad;
    // The byte 0xFF cannot occur in UTF-8. Encoding fails as a whole and does not replace the byte
    // or skip the game.
    bad.games.push_back(LocalGame{"manual:1", "G", "g.exe", Source::manual, true, std::string("/g\xFF"), {}});
    EXPECT_FALSE(encode_configuration(bad));
}

// Texts with every kind of character the writer treats differently: controls, quote, backslash,
// solidus, DEL, multi-byte and astral characters.
std::string random_text(std::mt19937& random) {
    static constexpr char32_t kAlphabet[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, '"', '\\', '/', 'a',
                                             'Z',  ' ',  0x7F, 0xE9, 0x2028, 0xFEFF, 0xFFFF, 0x1F3AE, 0x10FFFF};
    std::string text;
    // Gives 0 to 11 characters, so empty texts are tried as well.
    const auto length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) append_utf8(text, kAlphabet[random() % std::size(kAlphabet)]);
    return text;
}

TEST(ConfigurationEncode, RandomRecordsReadBackEqual) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        // ignoredCatalog stays empty on purpose: the encoder does not write it, so any id in it
        // would break the comparison at the end of the round.
        Configuration record;
        record.version = random() % 3;
        record.detectionEnabled = random() % 2 == 0;
        // One draw gives 32 bits; two are joined so that values beyond the 32-bit range are
        // covered too.
        record.nextManualId = (static_cast<std::uint64_t>(random()) << 32) | random();
        for (auto count = random() % 4; count > 0; --count) {
            LocalGame game{random_text(random), random_text(random), random_text(random),
                           random() % 2 ? Source::catalog : Source::manual, random() % 2 == 0, random_text(random),
                           std::nullopt};
            if (random() % 2) game.catalogId = random_text(random);
            record.games.push_back(std::move(game));
        }
        // Draws up to three ids; equal ones, such as two empty texts, collapse in the set.
        for (auto count = random() % 4; count > 0; --count) record.pausedCatalogIds.insert(random_text(random));
        const auto encoded = encode_configuration(record);
        ASSERT_TRUE(encoded);
        // Control characters must be written as escapes. The cast matters where char is signed: é
        // is stored as the bytes C3 A9, which would be negative there and count as below 0x20.
        EXPECT_TRUE(std::none_of(encoded->begin(), encoded->end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; }));
        const auto back = json_stream_read_configuration(*encoded);
        ASSERT_TRUE(back) << *encoded << ": " << back.error();
        EXPECT_EQ(*back, record) << *encoded;
    }
}

}  // namespace
}  // namespace quorvalen::game_activity
