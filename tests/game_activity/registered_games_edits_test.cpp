#include "game_activity/registered_games_edits.hpp"

#include <gtest/gtest.h>

#include "game_activity/registered_games_texts.hpp"

namespace quorvalen::game_activity {
namespace {

Configuration store() {
    Configuration record;
    record.games = {
        {"catalog:chess:1", "Chess", "chess.exe", Source::catalog, true, "/a/chess.exe", "chess"},
        {"manual:1", "Mine", "mine.exe", Source::manual, true, "/m/mine.exe", std::nullopt},
        {"catalog:chess:2", "Chess", "chess.exe", Source::catalog, true, "/b/chess.exe", "chess"},
        {"catalog:go:1", "Go", "go.exe", Source::catalog, true, "/go.exe", "go"},
        {"manual:2", "Other", "other.exe", Source::manual, false, "/o.exe", std::nullopt},
    };
    record.nextManualId = 3;
    return record;
}

TEST(CatalogSharing, PauseAndResumeMoveTogether) {
    auto record = store();
    set_catalog_sharing(record, "chess", false);
    EXPECT_EQ(record.pausedCatalogIds, (std::set<std::string>{"chess"}));
    EXPECT_FALSE(record.games[0].shareEnabled);
    EXPECT_FALSE(record.games[2].shareEnabled);
    EXPECT_TRUE(record.games[1].shareEnabled);
    EXPECT_TRUE(record.games[3].shareEnabled);
    EXPECT_FALSE(record.games[4].shareEnabled);
    set_catalog_sharing(record, "chess", false);
    EXPECT_EQ(record.pausedCatalogIds.size(), 1u);
    set_catalog_sharing(record, "chess", true);
    EXPECT_TRUE(record.pausedCatalogIds.empty());
    EXPECT_TRUE(record.games[0].shareEnabled);
    EXPECT_TRUE(record.games[2].shareEnabled);
}

TEST(CatalogSharing, ResumingAnUnpausedIdOnlySetsFlags) {
    auto record = store();
    record.games[3].shareEnabled = false;
    set_catalog_sharing(record, "go", true);
    EXPECT_TRUE(record.pausedCatalogIds.empty());
    EXPECT_TRUE(record.games[3].shareEnabled);
}

TEST(CatalogSharing, IdThatNoEntryCarriesChangesOnlyThePausedSet) {
    auto record = store();
    const auto games = record.games;
    set_catalog_sharing(record, "unknown", false);
    EXPECT_EQ(record.pausedCatalogIds, (std::set<std::string>{"unknown"}));
    EXPECT_EQ(record.games, games);
}

TEST(RemoveRegisteredGame, RemovesManualEntriesOnly) {
    auto record = store();
    ASSERT_TRUE(remove_registered_game(record.games, "manual:1"));
    ASSERT_EQ(record.games.size(), 4u);
    EXPECT_EQ(record.games[0].id, "catalog:chess:1");
    EXPECT_EQ(record.games[1].id, "catalog:chess:2");
    EXPECT_EQ(record.games[3].id, "manual:2");
    EXPECT_EQ(record.nextManualId, 3u);
    EXPECT_EQ(remove_registered_game(record.games, "manual:1"), fail(kNoLongerExistsText));
    EXPECT_EQ(remove_registered_game(record.games, "Manual:2"), fail(kNoLongerExistsText));
    EXPECT_EQ(remove_registered_game(record.games, "catalog:go:1"), fail(kCannotRemoveCatalogGameText));
    EXPECT_EQ(record.games.size(), 4u);
}

InspectedProcess running(std::string path, std::string name) {
    return InspectedProcess{std::move(path), std::move(name), 133000000000000000ULL, 1700000000000ULL, 99};
}

TEST(AddManualGame, FirstEntryOfANewStore) {
    Configuration record;
    ASSERT_TRUE(add_manual_game(record, "Space Game", running("/g/Space.exe", "Space.exe")));
    ASSERT_EQ(record.games.size(), 1u);
    EXPECT_EQ(record.games[0], (LocalGame{"manual:1", "Space Game", "Space.exe", Source::manual, true,
                                          "/g/Space.exe", std::nullopt}));
    EXPECT_EQ(record.nextManualId, 2u);
    ASSERT_TRUE(add_manual_game(record, "Other", running("/g/Other.exe", "Other.exe")));
    EXPECT_EQ(record.games[1].id, "manual:2");
}

TEST(AddManualGame, RefusalsChangeNothing) {
    auto record = store();
    auto before = record;
    EXPECT_EQ(add_manual_game(record, "Again", running("/m/mine.exe", "mine.exe")), fail(kAlreadyRegisteredText));
    // A catalog entry's path counts too.
    EXPECT_EQ(add_manual_game(record, "Again", running("/a/chess.exe", "chess.exe")), fail(kAlreadyRegisteredText));
    EXPECT_EQ(record, before);

    record.nextManualId = 18446744073709551615ULL;
    before = record;
    EXPECT_EQ(add_manual_game(record, "New", running("/new.exe", "new.exe")), fail(kIdentityLimitText));
    EXPECT_EQ(record, before);
    record.nextManualId = 18446744073709551614ULL;
    ASSERT_TRUE(add_manual_game(record, "New", running("/new.exe", "new.exe")));
    EXPECT_EQ(record.games.back().id, "manual:18446744073709551614");
    EXPECT_EQ(add_manual_game(record, "Newer", running("/newer.exe", "newer.exe")), fail(kIdentityLimitText));

    Configuration full;
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(add_manual_game(full, "G", running("/g" + std::to_string(i), "g.exe")));
    before = full;
    EXPECT_EQ(add_manual_game(full, "G", running("/g256", "g.exe")), fail(kRegisteredGamesFullText));
    EXPECT_EQ(full, before);
}

}  // namespace
}  // namespace quorvalen::game_activity
