/*
 * Checks the reading and writing of catalog JSON on its own, before the rules on content apply.
 * Reading is strict about member names, types and repeats but accepts a catalog without games.
 * Writing has one exact byte form, and what it writes must read back as an equal catalog. The
 * views at the end are the JSON made from a catalog's status and from a single game.
 */
#include "game_activity/catalog_records.hpp"

#include <gtest/gtest.h>

namespace quorvalen::game_activity {
namespace {

// The extra text goes in after the last member, so it has to start with its own comma.
std::string game_json(const std::string& extra = "") {
    return R"({"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"])" + extra + "}";
}

TEST(CatalogRecords, ReadMatrix) {
    struct Case {
        std::string text;
        bool reads;
    };
    // An object may leave out or null its optional members, but unknown, repeated or differently
    // cased names are refused, even when the repeated value is null. An array has to hold all its
    // values: three for a catalog, five for a game. Objects and arrays may be mixed. The version
    // must be a plain whole number up to 4294967295, so -0, 1.0 and 1e0 fail.
    const Case cases[] = {
        {R"({"version":1,"games":[]})", true},
        {" \n{\"version\":1,\"games\":[]}\r\n", true},
        {"\xEF\xBB\xBF{\"version\":1,\"games\":[]}", false},
        {R"({"version":1,"games":[],"extra":1})", false},
        {R"({"Version":1,"games":[]})", false},
        {R"({"version":1,"revision":null,"revision":"r","games":[]})", false},
        {R"({"version":4294967295,"games":[]})", true},
        {R"({"version":4294967296,"games":[]})", false},
        {R"({"version":-1,"games":[]})", false},
        {R"({"version":-0,"games":[]})", false},
        {R"({"version":1.0,"games":[]})", false},
        {R"({"version":1e0,"games":[]})", false},
        {R"({"version":"1","games":[]})", false},
        {R"({"version":null,"games":[]})", false},
        {R"({"games":[]})", false},
        {R"({"version":1})", false},
        {R"({"version":1,"games":null})", false},
        {R"({"version":1,"games":[)" + game_json() + "]}", true},
        {R"({"version":1,"games":[)" + game_json(R"(,"Icon":null)") + "]}", false},
        {R"({"version":1,"games":[)" + game_json(R"(,"icon":null,"icon":"x")") + "]}", false},
        {R"({"version":1,"games":[{"id":null,"name":"G","executableSuffixes":[]}]})", false},
        {R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":null}]})", false},
        {R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":[null]}]})", false},
        {R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":[],"icon":null}]})", true},
        {R"([1,null,[]])", true},
        {R"([1,[]])", false},
        {R"([1,null,[],1])", false},
        {R"([1,"r",[["g","G",[],null,"/x"]]])", true},
        {R"([1,"r",[["g","G",[],null]]])", false},
        {R"({"version":1,"games":[["g","G",[],null,null]]})", true},
        {R"([1,null,[{"id":"g","name":"G","executableSuffixes":[]}]])", true},
        {R"({"version":1,"games":[]} x)", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_catalog_json(c.text).has_value(), c.reads) << c.text;
}

TEST(CatalogRecords, OptionalTexts) {
    const auto absent = parse_catalog_json(R"({"version":1,"revision":null,"games":[]})");
    ASSERT_TRUE(absent);
    // A null revision reads as absent, while an empty one below stays an empty text. Validation
    // needs the difference, because it accepts the first and refuses the second.
    EXPECT_FALSE(absent->revision);
    const auto empty = parse_catalog_json(R"({"version":1,"revision":"","games":[]})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->revision, "");
}

TEST(CatalogRecords, WriteFormIsByteExactAndRoundTrips) {
    // The name mixes what has to be escaped (quote, line feed, the byte 01) with what is written
    // as it is (the accented letter, the slash and the byte 7f).
    Catalog catalog{1, std::nullopt,
                    {{"g", "Caf\xC3\xA9 \"x\"\n/\x7f\x01", {"\\game dir\\g.exe", "\\b\\c.exe"}, std::nullopt,
                      "/images/game-activity/l.png"}}};
    std::string text;
    write_catalog_json(catalog, text);
    // An absent revision is left out altogether, whereas an absent icon is written as null.
    EXPECT_EQ(text,
              "{\"version\":1,\"games\":[{\"id\":\"g\",\"name\":\"Caf\xC3\xA9 \\\"x\\\"\\n/\x7f\\u0001\","
              "\"executableSuffixes\":[\"\\\\game dir\\\\g.exe\",\"\\\\b\\\\c.exe\"],\"icon\":null,"
              "\"logo\":\"/images/game-activity/l.png\"}]}");
    const auto read = parse_catalog_json(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, catalog);
    std::string again;
    write_catalog_json(*read, again);
    EXPECT_EQ(again, text);

    catalog.revision = "r-1";
    catalog.games.clear();
    // Emptied so that nothing of the first document can end up in the comparison below.
    text.clear();
    write_catalog_json(catalog, text);
    EXPECT_EQ(text, "{\"version\":1,\"revision\":\"r-1\",\"games\":[]}");
}

TEST(CatalogRecords, ViewsKeepKeysInByteOrder) {
    // The members come out in alphabetical order, whatever the order of the arguments.
    EXPECT_EQ(catalog_status_view("bundled", "sha256:x", std::nullopt, std::nullopt).dump(),
              R"({"error":null,"lastUpdatedAt":null,"revision":"sha256:x","source":"bundled"})");
    EXPECT_EQ(catalog_status_view("server", "r", 5, "e").dump(),
              R"({"error":"e","lastUpdatedAt":5,"revision":"r","source":"server"})");
    // The view leaves out the executable suffixes, and an absent logo is shown as null.
    EXPECT_EQ(supported_game_view({"g", "G", {"\\a\\g.exe"}, "/i.png", std::nullopt}).dump(),
              R"({"icon":"/i.png","id":"g","logo":null,"name":"G"})");
}

}  // namespace
}  // namespace quorvalen::game_activity
