/*
 * Checks the rules a catalog must meet beyond being readable, and how its revision is settled. The
 * rule tests build catalogs in memory and pass them straight to the validation. The later tests go
 * through the document parser, which adds the size bound, the JSON reading and the resulting
 * state. Limits are tried on both sides, so a bound that moves by one shows up.
 */
#include "game_activity/catalog_validation.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "game_activity/bundled_catalog.hpp"
#include "support/sha256.hpp"

namespace quorvalen::game_activity {
namespace {

// The smallest catalog that passes. The matrix changes a fresh copy of it for each case, so it has
// to stay valid for a refusal to point to the edit.
Catalog valid_catalog() {
    return Catalog{1, std::nullopt, {{"game", "Game", {"\\game\\game.exe"}, std::nullopt, std::nullopt}}};
}

bool passes(const Catalog& catalog) { return validate_catalog(catalog, "server", 1).has_value(); }

TEST(CatalogValidation, RuleMatrix) {
    using Edit = std::function<void(Catalog&)>;
    // Gives the first game by reference, so that edits change the catalog under test and not a
    // copy. It needs a catalog with at least one game.
    const auto game = [](Catalog& c) -> CatalogGame& { return c.games.front(); };
    struct Case {
        const char* what;
        Edit edit;
        bool valid;
    };
    // Lengths count the whole suffix: a backslash, 506 letters and the six bytes of \a.exe make
    // 513, one too many, while 505 letters make the 512 that pass. Suffixes are compared without
    // regard to case across games, so \GAME\game.exe collides with the baseline's own. Names may
    // repeat but ids may not.
    const Case cases[] = {
        {"baseline", [](Catalog&) {}, true},
        {"version 2", [](Catalog& c) { c.version = 2; }, false},
        {"no games", [](Catalog& c) { c.games.clear(); }, false},
        {"empty revision", [](Catalog& c) { c.revision = ""; }, false},
        {"revision 128", [](Catalog& c) { c.revision = std::string(128, 'A'); }, true},
        {"revision 129", [](Catalog& c) { c.revision = std::string(129, 'a'); }, false},
        {"revision chars", [](Catalog& c) { c.revision = "Ab9_.:-"; }, true},
        {"revision slash", [](Catalog& c) { c.revision = "a/b"; }, false},
        {"revision space", [](Catalog& c) { c.revision = "a b"; }, false},
        {"id one letter", [&](Catalog& c) { game(c).id = "a"; }, true},
        {"id 96", [&](Catalog& c) { game(c).id = std::string(96, 'a'); }, true},
        {"id 97", [&](Catalog& c) { game(c).id = std::string(97, 'a'); }, false},
        {"id digit first", [&](Catalog& c) { game(c).id = "1a"; }, false},
        {"id hyphen first", [&](Catalog& c) { game(c).id = "-a"; }, false},
        {"id upper", [&](Catalog& c) { game(c).id = "aB"; }, false},
        {"id underscore", [&](Catalog& c) { game(c).id = "a_b"; }, false},
        {"id hyphen last", [&](Catalog& c) { game(c).id = "a-"; }, false},
        {"id double hyphen", [&](Catalog& c) { game(c).id = "a--b"; }, false},
        {"duplicate id", [](Catalog& c) { c.games.push_back({"game", "Other", {"\\o\\o.exe"}, {}, {}}); }, false},
        {"duplicate name", [](Catalog& c) { c.games.push_back({"other", "Game", {"\\o\\o.exe"}, {}, {}}); }, true},
        {"name padded", [&](Catalog& c) { game(c).name = " Game"; }, false},
        {"name empty", [&](Catalog& c) { game(c).name = ""; }, false},
        {"no suffixes", [&](Catalog& c) { game(c).executableSuffixes.clear(); }, false},
        {"16 suffixes", [&](Catalog& c) {
             // Starts from an empty list, so the count is exactly 16.
             game(c).executableSuffixes.clear();
             for (int i = 0; i < 16; ++i) game(c).executableSuffixes.push_back("\\d\\" + std::to_string(i) + ".exe");
         }, true},
        {"17 suffixes", [&](Catalog& c) {
             // Adds to the suffix already there, which makes 17.
             for (int i = 0; i < 16; ++i) game(c).executableSuffixes.push_back("\\d\\" + std::to_string(i) + ".exe");
         }, false},
        {"icon webp", [&](Catalog& c) { game(c).icon = "/images/game-activity/a-b_c.webp"; }, true},
        {"logo svg", [&](Catalog& c) { game(c).logo = "/images/game-activity/x.svg"; }, true},
        {"icon upper ext", [&](Catalog& c) { game(c).icon = "/images/game-activity/a.WEBP"; }, false},
        {"icon two dots", [&](Catalog& c) { game(c).icon = "/images/game-activity/a.b.png"; }, false},
        {"icon empty stem", [&](Catalog& c) { game(c).icon = "/images/game-activity/.png"; }, false},
        {"icon folder", [&](Catalog& c) { game(c).icon = "/images/game-activity/x/a.png"; }, false},
        {"icon gif", [&](Catalog& c) { game(c).icon = "/images/game-activity/a.gif"; }, false},
        {"icon bare prefix", [&](Catalog& c) { game(c).icon = "/images/game-activity/"; }, false},
        {"logo stem 129", [&](Catalog& c) { game(c).logo = "/images/game-activity/" + std::string(129, 'a') + ".png"; }, false},
        {"single piece", [&](Catalog& c) { game(c).executableSuffixes = {"\\game.exe"}; }, false},
        {"upper EXE", [&](Catalog& c) { game(c).executableSuffixes = {"\\g\\game.EXE"}; }, false},
        {"no backslash", [&](Catalog& c) { game(c).executableSuffixes = {"g\\game.exe"}; }, false},
        {"steam", [&](Catalog& c) { game(c).executableSuffixes = {"\\g\\StEaM.exe"}; }, false},
        {"dot dot", [&](Catalog& c) { game(c).executableSuffixes = {"\\g\\..\\a.exe"}; }, false},
        {"empty piece", [&](Catalog& c) { game(c).executableSuffixes = {"\\g\\\\a.exe"}; }, false},
        {"trailing space", [&](Catalog& c) { game(c).executableSuffixes = {"\\g \\a.exe"}; }, false},
        {"trailing dot", [&](Catalog& c) { game(c).executableSuffixes = {"\\g.\\a.exe"}; }, false},
        {"percent", [&](Catalog& c) { game(c).executableSuffixes = {"\\g%\\a.exe"}; }, false},
        {"colon", [&](Catalog& c) { game(c).executableSuffixes = {"\\c:\\a.exe"}; }, false},
        {"non ascii", [&](Catalog& c) { game(c).executableSuffixes = {"\\caf\xC3\xA9\\a.exe"}; }, false},
        {"slash", [&](Catalog& c) { game(c).executableSuffixes = {"\\g/h\\a.exe"}; }, false},
        {"apostrophe ok", [&](Catalog& c) { game(c).executableSuffixes = {"\\don't\\a.exe"}; }, true},
        {"513 bytes", [&](Catalog& c) { game(c).executableSuffixes = {"\\" + std::string(506, 'a') + "\\a.exe"}; }, false},
        {"512 bytes", [&](Catalog& c) { game(c).executableSuffixes = {"\\" + std::string(505, 'a') + "\\a.exe"}; }, true},
        {"case duplicate across games",
         [](Catalog& c) { c.games.push_back({"other", "Other", {"\\GAME\\game.exe"}, {}, {}}); }, false},
    };
    for (const auto& c : cases) {
        auto catalog = valid_catalog();
        c.edit(catalog);
        EXPECT_EQ(passes(catalog), c.valid) << c.what;
    }
}

// Spreads the given number of suffixes over as many games as needed, at most 16 to each, so that
// only the total can break a rule. For 1025 it makes 64 full games and one with a single suffix,
// 65 in all and well under the limit on games.
Catalog with_distinct_suffixes(int count) {
    Catalog catalog{1, std::nullopt, {}};
    for (int g = 0; count > 0; ++g) {
        CatalogGame game{"g" + std::to_string(g), "G", {}, {}, {}};
        // The count drops with each suffix added, and reaching zero ends both loops, so no game is
        // left without suffixes.
        for (int s = 0; s < 16 && count > 0; ++s, --count) {
            game.executableSuffixes.push_back("\\d" + std::to_string(g) + "\\" + std::to_string(s) + ".exe");
        }
        catalog.games.push_back(std::move(game));
    }
    return catalog;
}

TEST(CatalogValidation, CountBounds) {
    EXPECT_TRUE(passes(with_distinct_suffixes(1024)));
    EXPECT_FALSE(passes(with_distinct_suffixes(1025)));
    Catalog many{1, std::nullopt, {}};
    // One suffix per game keeps the total at 256, far below the 1024 allowed, so the next game
    // added can break only the limit on games.
    for (int i = 0; i < 256; ++i) many.games.push_back({"g" + std::to_string(i), "G", {"\\d\\" + std::to_string(i) + ".exe"}, {}, {}});
    EXPECT_TRUE(passes(many));
    many.games.push_back({"g256", "G", {"\\d\\256.exe"}, {}, {}});
    EXPECT_FALSE(passes(many));
}

TEST(CatalogValidation, DocumentSizeAndTrailingBytes) {
    std::string document = R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"]}]})";
    // White space after the document is allowed, but any other trailing byte makes it invalid.
    EXPECT_TRUE(parse_catalog_document(document + "\n", "server", 1));
    EXPECT_EQ(parse_catalog_document(document + "x", "server", 1).error(), kCatalogInvalidText);
    // Pads with allowed white space to exactly the bound, so the single space added afterwards
    // changes only the size.
    document.append(kCatalogDocumentMaxBytes - document.size(), ' ');
    EXPECT_TRUE(parse_catalog_document(document, "server", 1));
    document.push_back(' ');
    EXPECT_EQ(parse_catalog_document(document, "server", 1).error(), kCatalogSizeText);
}

TEST(CatalogValidation, RevisionIsOwnOrDigestOfCompactForm) {
    const auto own = parse_catalog_document(
        R"({"version":1,"revision":"Rev-1","games":[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"]}]})",
        "server", 7);
    ASSERT_TRUE(own);
    // A revision given in the document is taken over unchanged, in its own letter case and without
    // a digest.
    EXPECT_EQ(own->revision, "Rev-1");
    EXPECT_EQ(own->source, "server");
    EXPECT_EQ(own->lastUpdatedAt, 7u);
    EXPECT_FALSE(own->error);

    // White space, key order and escapes do not change the computed revision.
    const auto a = parse_catalog_document(
        R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"]}]})", "server", 1);
    // The escapes stand for a full stop and the letter G, the members are in another order, and
    // the absent values are written as null. Once read, it is the same catalog as the first.
    const auto b = parse_catalog_document(
        "{ \"games\" : [ {\"logo\":null,\"executableSuffixes\":[\"\\\\a\\\\g\\u002eexe\"],\"name\":\"\\u0047\","
        "\"id\":\"g\"} ], \"revision\":null, \"version\" : 1 }",
        "server", 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->revision, b->revision);
    // Seven characters of prefix and 64 hexadecimal digits make 71.
    EXPECT_EQ(a->revision.size(), 71u);
    EXPECT_TRUE(a->revision.starts_with("sha256:"));
    // The digest covers the form the writer gives, with icon and logo as null and no revision
    // member, not the bytes received. A change to the written form would therefore change every
    // computed revision.
    EXPECT_EQ(a->revision,
              "sha256:" + sha256_hex(R"({"version":1,"games":[{"id":"g","name":"G","executableSuffixes":)"
                                     R"(["\\a\\g.exe"],"icon":null,"logo":null}]})"));
}

TEST(CatalogValidation, BundledCatalogPasses) {
    // Puts the built-in document through the same parser as a received one, so an entry that
    // breaks a rule fails here.
    const auto bundled = parse_catalog_document(bundled_catalog_document(), "bundled", std::nullopt);
    ASSERT_TRUE(bundled) << bundled.error();
    EXPECT_EQ(bundled->catalog.games.size(), 30u);
    EXPECT_EQ(bundled->catalog.games.front().id, "counter-strike-2");
    // The apostrophe is the typographic one, three bytes in UTF-8, so names are not limited to
    // ASCII as suffixes are.
    EXPECT_EQ(bundled->catalog.games[15].name, "Baldur\xE2\x80\x99s Gate 3");
    EXPECT_EQ(bundled->catalog.games[3].logo, std::nullopt);
    EXPECT_TRUE(bundled->revision.starts_with("sha256:"));
}

}  // namespace
}  // namespace quorvalen::game_activity
