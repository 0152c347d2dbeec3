#include "game_activity/local_game.hpp"

#include <gtest/gtest.h>

namespace quorvalen::game_activity {
namespace {

Result<LocalGame> read(std::string_view text) {
    auto value = parse_strict_json(text);
    if (!value) return fail(value.error());
    return read_local_game(*value);
}

constexpr std::string_view kRequired =
    R"("id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":"/g/game.exe")";

std::string object_with(std::string_view extra) {
    std::string text = "{" + std::string(kRequired);
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
}

TEST(LocalGameRead, CatalogIdAbsentOrNullReadsAsNone) {
    const auto absent = read(object_with(""));
    const auto null = read(object_with(R"("catalogId":null)"));
    ASSERT_TRUE(absent && null);
    EXPECT_FALSE(absent->catalogId);
    EXPECT_EQ(*absent, *null);
    std::string written;
    write_local_game(written, *absent);
    EXPECT_EQ(written,
              R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,)"
              R"("executablePath":"/g/game.exe","catalogId":null})");
    const auto with_id = read(object_with(R"("catalogId":"chess")"));
    ASSERT_TRUE(with_id);
    EXPECT_EQ(with_id->catalogId, "chess");
}

TEST(LocalGameRead, RefusedObjects) {
    const std::string refused[] = {
        object_with(R"("running":true)"),
        object_with(R"("processKey":"0011223344556677")"),
        R"({"Id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":"/g"})",
        R"({"ID":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":"/g"})",
        object_with(R"("id":"manual:1")"),
        object_with(R"("catalogId":null,"catalogId":null)"),
        R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true})",
        R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":null})",
        R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":"true","executablePath":"/g"})",
        R"({"id":"manual:1","name":"Game","executableName":"game.exe","source":"manual","shareEnabled":1,"executablePath":"/g"})",
        R"({"id":1,"name":"Game","executableName":"game.exe","source":"manual","shareEnabled":true,"executablePath":"/g"})",
        object_with(R"("catalogId":5)"),
        "\"manual:1\"",
        "null",
        "{}",
    };
    for (const auto& text : refused) EXPECT_FALSE(read(text)) << text;
}

TEST(LocalGameRead, SourceForms) {
    struct Case {
        std::string json;
        std::optional<Source> source;
    };
    const Case cases[] = {
        {R"("catalog")", Source::catalog},
        {R"("manual")", Source::manual},
        {R"({"catalog":null})", Source::catalog},
        {R"({"manual":null})", Source::manual},
        {R"("Catalog")", std::nullopt},
        {R"("MANUAL")", std::nullopt},
        {R"("")", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"catalog":0})", std::nullopt},
        {R"({"catalog":null,"manual":null})", std::nullopt},
        {R"({"other":null})", std::nullopt},
        {"0", std::nullopt},
        {"null", std::nullopt},
        {R"(["catalog"])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto game = read(R"({"id":"x","name":"n","executableName":"e","source":)" + c.json +
                               R"(,"shareEnabled":false,"executablePath":"/p"})");
        if (c.source) {
            ASSERT_TRUE(game) << c.json;
            EXPECT_EQ(game->source, *c.source);
        } else {
            EXPECT_FALSE(game) << c.json;
        }
    }
}

TEST(LocalGameRead, ArrayForm) {
    const auto seven = read(R"(["catalog:c:0011223344556677","Chess","chess.exe","catalog",false,"/c/chess.exe","c"])");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->id, "catalog:c:0011223344556677");
    EXPECT_EQ(seven->source, Source::catalog);
    EXPECT_FALSE(seven->shareEnabled);
    EXPECT_EQ(seven->catalogId, "c");
    const auto null_last = read(R"(["manual:1","G","g.exe","manual",true,"/g",null])");
    ASSERT_TRUE(null_last);
    EXPECT_FALSE(null_last->catalogId);
    EXPECT_FALSE(read(R"(["manual:1","G","g.exe","manual",true,"/g"])"));
    EXPECT_FALSE(read(R"(["manual:1","G","g.exe","manual",true,"/g",null,null])"));
}

TEST(LocalGameWrite, EscapesAndRoundTrips) {
    LocalGame game{"manual:7", "The \"Best\" Game", "game.exe", Source::catalog, false, "C:\\Games\\game.exe", "best"};
    game.name += std::string("\x01\x1f\b\t\n\f\r", 7);
    std::string written;
    write_local_game(written, game);
    EXPECT_NE(written.find(R"(C:\\Games\\game.exe)"), std::string::npos);
    EXPECT_NE(written.find(R"(The \"Best\" Game\u0001\u001f\b\t\n\f\r)"), std::string::npos);
    EXPECT_NE(written.find(R"("source":"catalog")"), std::string::npos);
    const auto back = read(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, game);
    // Non-ASCII text stays UTF-8 and the solidus is not escaped.
    game.name = "Caf\xC3\xA9 / \xF0\x9F\x8E\xAE";
    written.clear();
    write_local_game(written, game);
    EXPECT_NE(written.find("Caf\xC3\xA9 / \xF0\x9F\x8E\xAE"), std::string::npos);
}

LocalGame manual(std::string id, std::string path) {
    return LocalGame{std::move(id), "Game", "game.exe", Source::manual, true, std::move(path), std::nullopt};
}

TEST(ValidateRegisteredGame, EntryRules) {
    struct Case {
        const char* what;
        LocalGame game;
        bool ok;
    };
    LocalGame catalog{"catalog:c:1", "Chess", "chess.exe", Source::catalog, true, "/c", "c"};
    auto with = [](LocalGame game, auto change) {
        change(game);
        return game;
    };
    const Case cases[] = {
        {"plain manual", manual("manual:1", "/g"), true},
        {"id of 128", manual(std::string(128, 'i'), "/g"), true},
        {"id of 129", manual(std::string(129, 'i'), "/g"), false},
        {"id with space", manual("manual 1", "/g"), false},
        {"id with slash", manual("manual/1", "/g"), false},
        {"empty id", manual("", "/g"), false},
        {"name ends in space", with(manual("m", "/g"), [](LocalGame& g) { g.name = "Game "; }), false},
        {"name empty", with(manual("m", "/g"), [](LocalGame& g) { g.name = ""; }), false},
        {"path empty", manual("m", ""), false},
        {"path of 32768 units", manual("m", std::string(32768, 'p')), true},
        {"path of 32769 units", manual("m", std::string(32769, 'p')), false},
        {"astral path counts two units", manual("m", std::string(32766, 'p') + "\xF0\x9F\x8E\xAE"), true},
        {"astral path over", manual("m", std::string(32767, 'p') + "\xF0\x9F\x8E\xAE"), false},
        {"file name empty", with(manual("m", "/g"), [](LocalGame& g) { g.executableName = ""; }), false},
        {"file name with slash", with(manual("m", "/g"), [](LocalGame& g) { g.executableName = "bin/game.exe"; }), false},
        {"file name with backslash", with(manual("m", "/g"), [](LocalGame& g) { g.executableName = "bin\\g.exe"; }), false},
        {"manual with catalogId", with(manual("m", "/g"), [](LocalGame& g) { g.catalogId = "c"; }), false},
        {"catalog entry", catalog, true},
        {"catalog without catalogId", with(catalog, [](LocalGame& g) { g.catalogId.reset(); }), false},
        {"catalogId of 96", with(catalog, [](LocalGame& g) { g.catalogId = std::string(96, 'c'); }), true},
        {"catalogId of 97", with(catalog, [](LocalGame& g) { g.catalogId = std::string(97, 'c'); }), false},
        {"catalogId with space", with(catalog, [](LocalGame& g) { g.catalogId = "c c"; }), false},
        {"shape of id not examined", with(catalog, [](LocalGame& g) { g.id = "manual:5"; }), true},
    };
    for (const auto& c : cases) {
        std::set<std::string> ids, paths;
        EXPECT_EQ(validate_registered_game(c.game, ids, paths), c.ok) << c.what;
        if (c.ok) {
            EXPECT_TRUE(ids.contains(c.game.id));
            EXPECT_TRUE(paths.contains(c.game.executablePath));
        }
    }
}

TEST(ValidateRegisteredGame, DuplicatesCompareExactBytes) {
    std::set<std::string> ids, paths;
    EXPECT_TRUE(validate_registered_game(manual("manual:1", "/Games/A.exe"), ids, paths));
    EXPECT_FALSE(validate_registered_game(manual("manual:1", "/Games/B.exe"), ids, paths));
    EXPECT_FALSE(validate_registered_game(manual("manual:2", "/Games/A.exe"), ids, paths));
    EXPECT_TRUE(validate_registered_game(manual("manual:3", "/games/a.exe"), ids, paths));
    EXPECT_TRUE(validate_registered_game(manual("Manual:1", "/Games/C.exe"), ids, paths));
}

}  // namespace
}  // namespace quorvalen::game_activity
