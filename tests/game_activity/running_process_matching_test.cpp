#include "game_activity/running_process_matching.hpp"

#include <gtest/gtest.h>

namespace quorvalen::game_activity {
namespace {

InspectedProcess process(std::string path, std::uint32_t pid, std::uint64_t created = 1) {
    const auto slash = path.find_last_of('/');
    return {path, path.substr(slash + 1), created, 0, pid};
}

TEST(ExecutableSuffix, FoldingRules) {
    const std::string cs2 = "/home/u/.steam/steam/steamapps/common/Counter-Strike Global Offensive/game/bin/win64/cs2.exe";
    struct Case {
        const char* suffix;
        std::string path;
        bool matches;
    };
    const Case cases[] = {
        {"\\counter-strike global offensive\\game\\bin\\win64\\cs2.exe", cs2, true},
        {"\\game\\bin\\win64\\CS2.EXE", cs2, true},          // capitals in the suffix fold too
        {"\\game\\bin\\win64\\cs2.exe", "C:\\Game\\Bin\\Win64\\CS2.exe", true},
        {"/bin/win64/cs2.exe", cs2, false},                  // a slash in a suffix matches nothing
        {"a.exe", "/games/ba.exe", true},                    // no folder boundary without a backslash
        {"\\a.exe", "/games/ba.exe", false},
        {"", "/anything", true},
        {"\\x\\caf\xC3\xA9.exe", "/x/caf\xC3\xA9.exe", true},
        {"\\x\\caf\xC3\x89.exe", "/x/caf\xC3\xA9.exe", false},  // non-ASCII bytes compare as they are
        {"\\longer\\than\\path.exe", "/p.exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_executable_suffix(c.path, c.suffix), c.matches) << c.suffix;
}

struct Matching : ::testing::Test {
    Catalog catalog{1, std::nullopt,
                    {{"first", "First", {"\\shared\\game.exe"}, {}, {}},
                     {"second", "Second", {"\\other\\game.exe", "\\shared\\game.exe"}, {}, {}}}};
    Configuration configuration;
    Matching() {
        configuration.games = {
            {"manual:1", "Mine", "mine.exe", Source::manual, true, "/g/mine.exe", std::nullopt},
            {"manual:2", "Shared", "game.exe", Source::manual, true, "/x/shared/game.exe", std::nullopt},
            {"catalog:first:00", "First", "game.exe", Source::catalog, true, "/y/other/game.exe", "first"},
        };
    }
    std::vector<std::pair<std::string, bool>> all(std::span<const InspectedProcess> processes) {
        std::vector<std::pair<std::string, bool>> found;
        ProcessCursor cursor{processes};
        while (auto match = next_matching_process(cursor, catalog, configuration)) {
            found.emplace_back(std::string(match->gameId), match->fromCatalog);
        }
        return found;
    }
};

TEST_F(Matching, CatalogWinsThenManualPathsExactly) {
    const std::vector<InspectedProcess> processes = {
        process("/x/shared/game.exe", 1),  // catalog (first game) beats the manual entry
        process("/g/mine.exe", 2),         // manual by exact path
        process("/G/MINE.EXE", 3),         // manual paths do not fold
        process("/y/other/game.exe", 4),   // catalog-sourced entry: found through its catalog game only
        process("/z/unknown.exe", 5),
    };
    EXPECT_EQ(all(processes), (std::vector<std::pair<std::string, bool>>{
                                  {"first", true}, {"manual:1", false}, {"second", true}}));
    catalog.games.clear();
    EXPECT_EQ(all(processes), (std::vector<std::pair<std::string, bool>>{{"manual:2", false}, {"manual:1", false}}));
    configuration.detectionEnabled = false;
    EXPECT_TRUE(all(processes).empty());
}

TEST_F(Matching, EmptySuffixClaimsEverything) {
    catalog.games = {{"all", "All", {""}, {}, {}}};
    const std::vector<InspectedProcess> processes = {process("/a.exe", 1), process("/g/mine.exe", 2)};
    EXPECT_EQ(all(processes), (std::vector<std::pair<std::string, bool>>{{"all", true}, {"all", true}}));
}

TEST_F(Matching, AnEntryAgreesWithTheCatalogThroughItsPathsFirstGame) {
    struct Case {
        const char* label;
        Source source;
        const char* path;
        std::optional<std::string> catalogId;
        bool agrees;
    };
    const Case cases[] = {
        {"manual, whatever its path", Source::manual, "/x/shared/game.exe", std::nullopt, true},
        {"catalog, its game first", Source::catalog, "/y/other/game.exe", "second", true},
        {"catalog, another game first", Source::catalog, "/x/shared/game.exe", "second", false},
        {"catalog, no game matches", Source::catalog, "/z/gone.exe", "first", false},
        {"catalog, no game and no id", Source::catalog, "/z/gone.exe", std::nullopt, true},
    };
    for (const auto& c : cases) {
        const LocalGame entry{"e", "E", "e.exe", c.source, true, c.path, c.catalogId};
        EXPECT_EQ(entry_matches_catalog(entry, catalog), c.agrees) << c.label;
    }
    const LocalGame catalog_game{"e", "E", "e.exe", Source::catalog, true, "/y/other/game.exe", "second"};
    EXPECT_FALSE(entry_matches_catalog(catalog_game, Catalog{}));
}

TEST_F(Matching, SharingNeedsTheSwitchAndAnUnpausedCatalogGame) {
    configuration.pausedCatalogIds = {"first"};
    LocalGame entry = configuration.games[2];  // catalogId first
    EXPECT_FALSE(is_sharing_active(configuration, entry));
    entry.catalogId = "firs";  // exact text only
    EXPECT_TRUE(is_sharing_active(configuration, entry));
    entry.shareEnabled = false;
    EXPECT_FALSE(is_sharing_active(configuration, entry));
    EXPECT_TRUE(is_sharing_active(configuration, configuration.games[0]));
}

TEST(LatestProcess, NewestThenGreaterIdThenLaterRecord) {
    const LocalGame game{"manual:1", "G", "g.exe", Source::manual, true, "/g.exe", std::nullopt};
    const auto start = process("/g.exe", 10, 100);
    const std::vector<InspectedProcess> rest = {process("/g.exe", 5, 200), process("/other.exe", 1, 900),
                                                process("/g.exe", 7, 200), process("/g.exe", 7, 50)};
    EXPECT_EQ(&latest_process_for_path(rest, start, game), &rest[2]);
    const std::vector<InspectedProcess> ties = {process("/g.exe", 10, 100)};
    EXPECT_EQ(&latest_process_for_path(ties, start, game), &ties[0]);
    EXPECT_EQ(&latest_process_for_path({}, start, game), &start);
}

TEST(SortProcesses, ByIdThenCreationTimeForShortAndLongLists) {
    for (std::size_t size : {0u, 1u, 5u, 20u, 21u, 300u}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<InspectedProcess> list;
            for (std::size_t i = 0; i < size; ++i) {
                const std::uint32_t id = shape == 0 ? static_cast<std::uint32_t>(i)
                                         : shape == 1 ? static_cast<std::uint32_t>(size - i)
                                                      : static_cast<std::uint32_t>((i * 7919) % 13);
                list.push_back(process("/p.exe", id, (i * 31) % 5));
            }
            sort_process_list(list);
            for (std::size_t i = 1; i < list.size(); ++i) {
                const auto& a = list[i - 1];
                const auto& b = list[i];
                EXPECT_TRUE(a.processId < b.processId ||
                            (a.processId == b.processId && a.creationTime <= b.creationTime))
                    << size << " " << shape;
            }
        }
    }
}

}  // namespace
}  // namespace quorvalen::game_activity
