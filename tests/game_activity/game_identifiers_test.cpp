/*
 * Pins down the text rules for catalog keys, registered game ids and game names, and the form of
 * the ids built from them. Most tests feed short inputs at and just past a limit to one function
 * and compare the verdict. The last test joins the two halves by checking that the longest catalog
 * id the builder can make still passes the id rule.
 */
#include "game_activity/game_identifiers.hpp"

#include <gtest/gtest.h>

#include "support/unicode.hpp"

namespace quorvalen::game_activity {
namespace {

// Counts units, not bytes: 120 copies of a four-byte character give 480 bytes.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

TEST(GameIdentifiers, CatalogIdKeyRule) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Keys have 1 to 96 characters, and any byte outside ASCII is refused. The length given for
    // the text with a zero byte is needed: without it the string would end at the zero and be the
    // valid key "a".
    const Case cases[] = {
        {repeat("a", 96), true},   {repeat("a", 97), false}, {"", false},         {"Game_1.2:x-y", true},
        {"a b", false},            {"a/b", false},           {"caf\xC3\xA9", false}, {std::string("a\x80"), false},
        {std::string("a\0b", 3), false}, {"Z9", true},       {"a\\b", false},     {"a+b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_catalog_id_key(c.text), c.ok) << c.text;
}

TEST(GameIdentifiers, RegisteredGameIdRule) {
    EXPECT_TRUE(is_registered_game_id(repeat("x", 128)));
    EXPECT_FALSE(is_registered_game_id(repeat("x", 129)));
    EXPECT_FALSE(is_registered_game_id(""));
    EXPECT_FALSE(is_registered_game_id("manual 1"));
    EXPECT_FALSE(is_registered_game_id("manual/1"));
    // The colon must be allowed, since the built ids use it as their separator.
    EXPECT_TRUE(is_registered_game_id("manual:1"));
}

TEST(GameIdentifiers, RegisteredGameKeysOverBothSets) {
    // A true result means a problem was found, so EXPECT_FALSE marks the accepted sets. One bad
    // key in either set is enough, and empty sets pass.
    EXPECT_FALSE(validate_registered_game_keys({}, {}));
    EXPECT_FALSE(validate_registered_game_keys({"a", "b"}, {"c"}));
    EXPECT_TRUE(validate_registered_game_keys({"a", "bad key"}, {}));
    EXPECT_TRUE(validate_registered_game_keys({}, {"ok", ""}));
    EXPECT_TRUE(validate_registered_game_keys({}, {repeat("k", 97)}));
}

TEST(GameIdentifiers, GameNameSentenceIsExact) {
    // The size is in bytes: the sentence has 63 characters, and its dash takes three bytes in
    // UTF-8.
    EXPECT_EQ(std::string(kGameNameText).size(), 65u);
    EXPECT_EQ(std::string(kGameNameText), "Use a game name of 1\u2013" "120 characters without control characters.");
}

TEST(GameIdentifiers, GameNameTrimsAndCounts) {
    struct Case {
        std::string input;
        std::optional<std::string> result;
    };
    // Lies outside the basic plane, taking four bytes in UTF-8 and two units in UTF-16. That 120
    // of them pass and 121 fail shows that code points are counted.
    const std::string astral = utf8(0x1F3AE);
    // Trimming comes before counting: 120 letters with two spaces of various kinds on each side
    // are 124 characters and still pass. U+2028 is trimmed at the edges but kept inside, being
    // white space and neither control nor format. U+FEFF is not white space, so it is refused even
    // at the start.
    const Case cases[] = {
        {"  Space Game  ", "Space Game"},
        {"Space Game", "Space Game"},
        {"  ", std::nullopt},
        {"", std::nullopt},
        {"\t\n ", std::nullopt},
        {repeat("n", 120), repeat("n", 120)},
        {repeat("n", 121), std::nullopt},
        {" \u3000" + repeat("n", 120) + "\u00A0 ", repeat("n", 120)},
        {repeat(astral, 120), repeat(astral, 120)},
        {repeat(astral, 121), std::nullopt},
        {"Tab\tInside", std::nullopt},
        {"Line\nFeed", std::nullopt},
        {"Zero\u200BWidth", std::nullopt},
        {"Soft\u00ADHyphen", std::nullopt},
        {"\uFEFFBom", std::nullopt},
        {"Line\u2028Sep", "Line\u2028Sep"},
        {"\u2028Edge\u2028", "Edge"},
        {"Private\uE000Use", "Private\uE000Use"},
        {"Del\x7F", std::nullopt},
        {"C1\u0085Inside", std::nullopt},  // U+0085 is both White_Space and Cc: refused inside
        {"\u0085Edge", "Edge"},
        {"Tag" + utf8(0xE0041), std::nullopt},
        {"Arabic" + utf8(0x0600), std::nullopt},
        {"Music" + utf8(0x1D173), std::nullopt},
        {"Bidi\u202EOverride", std::nullopt},
        {std::string("Bad\xFFUtf8"), std::nullopt},
        {std::string("Nul\0Inside", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto named = validate_game_name(c.input);
        if (c.result) {
            ASSERT_TRUE(named.has_value()) << c.input;
            EXPECT_EQ(*named, *c.result);
        } else {
            ASSERT_FALSE(named.has_value()) << c.input;
            // The same sentence is expected whether the name was empty, too long, badly encoded or
            // held a forbidden character.
            EXPECT_EQ(named.error(), kGameNameText);
        }
    }
}

TEST(GameIdentifiers, ControlAndFormatTableEdges) {
    // Mostly first and last members of ranges, such as U+200B and U+200F, where a table entry that
    // is off by one would show.
    for (char32_t c : {0x00, 0x1F, 0x7F, 0x9F, 0xAD, 0x605, 0x61C, 0x6DD, 0x70F, 0x890, 0x891, 0x8E2, 0x180E, 0x200B,
                       0x200F, 0x202A, 0x202E, 0x2060, 0x2064, 0x2066, 0x206F, 0xFEFF, 0xFFF9, 0xFFFB, 0x110BD,
                       0x110CD, 0x13430, 0x1343F, 0x1BCA0, 0x1BCA3, 0x1D17A, 0xE0001, 0xE0020, 0xE007F}) {
        EXPECT_TRUE(is_control_or_format_character(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Direct neighbours of the ranges, which must stay outside: U+0606 follows U+0605, and U+2065
    // is a gap between U+2064 and U+2066.
    for (char32_t c : {0x20, 0x7E, 0xA0, 0xAC, 0xAE, 0x606, 0x2065, 0x2070, 0xFFFA + 2, 0x1343F + 1, 0xE0000, 0xE0002,
                       0xE0080, 0x10FFFF}) {
        EXPECT_FALSE(is_control_or_format_character(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(GameIdentifiers, IdForms) {
    EXPECT_EQ(manual_game_id(1), "manual:1");
    EXPECT_EQ(manual_game_id(18446744073709551614ULL), "manual:18446744073709551614");
    // The prefix "manual:" has 7 characters and the number, two below 2^64, has 20 digits.
    EXPECT_EQ(manual_game_id(18446744073709551614ULL).size(), 27u);
    EXPECT_EQ(catalog_game_id("chess-club", 0x1ULL), "catalog:chess-club:0000000000000001");
    // 8 for "catalog:", 96 for the longest key, 1 for the colon and 16 hex digits make 121, within
    // the 128 allowed for an id.
    EXPECT_EQ(catalog_game_id(repeat("c", 96), ~0ULL).size(), 121u);
    EXPECT_TRUE(is_registered_game_id(catalog_game_id(repeat("c", 96), ~0ULL)));
    // Always 16 lower-case digits, padded with zeros, as the value 1 shows in the catalog id
    // above.
    EXPECT_EQ(hex16(0xABCDEF0123456789ULL), "abcdef0123456789");
}

}  // namespace
}  // namespace quorvalen::game_activity
