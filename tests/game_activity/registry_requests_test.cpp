#include "game_activity/registry_requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "detector_test_support.hpp"
#include "game_activity/catalog_validation.hpp"
#include "game_activity/game_identifiers.hpp"
#include "game_activity/registered_games_load.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "game_activity/worker_texts.hpp"
#include "platform/process_inspection.hpp"

namespace quorvalen::game_activity {
namespace {

using testing::DetectorFixture;
using testing::scripted_process;
using Request = GameActivityRequest;

constexpr const char* kTool = "/games/tool/tool.exe";
constexpr const char* kAlphaPath = "/games/alpha/alpha.exe";
constexpr const char* kServerCatalog =
    R"({"version":1,"revision":"s1","games":[{"id":"gamma","name":"Gamma","executableSuffixes":["\\gamma\\gamma.exe"],"icon":null,"logo":null}]})";

struct Fixture : DetectorFixture {
    GameActivityReply handle(Request::Snapshot kind = {}) { return handle_registry_request(state, Request{kind}); }
    template <class Kind>
    GameActivityReply handle(Kind kind) {
        return handle_registry_request(state, Request{std::move(kind)});
    }

    Request::Register register_tool(std::string name = "Tool", std::uint32_t pid = 40) {
        const auto process = scripted_process(kTool, pid, 500);
        return {pid, make_process_key(state.hashKey, process), std::move(name)};
    }

    void list(std::vector<InspectedProcess> processes) { source->set_listing(std::move(processes)); }

    Configuration on_disk() const {
        auto loaded = load_registered_games(state.registeredGamesPath);
        EXPECT_TRUE(loaded) << loaded.error();
        return loaded ? *loaded : Configuration{};
    }

    bool file_exists() const { return std::filesystem::exists(state.registeredGamesPath); }

    // A folder the save cannot create: its parent is a regular file.
    void break_saves() {
        std::ofstream(folder.path() / "blocker") << "x";
        state.registeredGamesPath = folder.path() / "blocker" / "registered-games-v1.json";
    }
};

std::vector<std::string> entry_ids(const Configuration& configuration) {
    std::vector<std::string> ids;
    for (const auto& game : configuration.games) ids.push_back(game.id);
    return ids;
}

LocalGame manual_entry(std::uint64_t n) {
    return DetectorFixture::manual(manual_game_id(n), "/stored/game" + std::to_string(n) + ".exe");
}

// --- the common frame ---

TEST(RequestHandlingFrame, ASnapshotWhileTheListingFailsAnswersTheScansSentence) {
    Fixture f;
    f.source->fail_listing();
    const auto reply = f.handle();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRunningApplicationsErrorText);
}

TEST(RequestHandlingFrame, ASnapshotAnswersTheNativeSnapshotAfterAFreshScan) {
    Fixture f;
    f.list({scripted_process(kTool, 40, 500)});
    const auto reply = f.handle();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_object());
    EXPECT_EQ((*reply)["nativeRevision"], f.state.nativeRevision);
    EXPECT_EQ(f.source->listings(), 1u);
    EXPECT_EQ(f.state.lastScan.size(), 1u);
}

TEST(RequestHandlingFrame, RunningAnswersOnlyTheProcessesInPageOrder) {
    Fixture f;
    const auto reply = f.handle(Request::Running{});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), R"({"processes":[]})");

    f.list({scripted_process("/b/zeta.exe", 7), scripted_process("/a/Alpha.exe", 9)});
    const auto listed = f.handle(Request::Running{});
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["processes"].size(), 2u);
    EXPECT_EQ((*listed)["processes"][0]["executableName"], "Alpha.exe");
    EXPECT_EQ((*listed)["processes"][0]["processId"], 9);
    EXPECT_EQ((*listed)["processes"][1]["name"], "zeta");
}

TEST(RequestHandlingFrame, AFailedScanBeforeAChangeChangesNothing) {
    Fixture f;
    f.list({scripted_process(kTool, 40, 500)});
    ASSERT_TRUE(f.handle());
    f.source->fail_listing();
    const auto reply = f.handle(f.register_tool());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRunningApplicationsErrorText);
    EXPECT_TRUE(f.state.configuration.games.empty());
    EXPECT_FALSE(f.file_exists());
}

// --- Register ---

TEST(RequestHandlingRegister, AddsTheTrimmedNameUnderTheNextManualId) {
    Fixture f;
    f.list({scripted_process(kTool, 40, 500)});
    const auto reply = f.handle(f.register_tool("  Tool  "));
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(f.state.configuration.games.size(), 1u);
    const auto& game = f.state.configuration.games[0];
    EXPECT_EQ(game, (LocalGame{"manual:1", "Tool", "tool.exe", Source::manual, true, kTool, std::nullopt}));
    EXPECT_EQ(f.state.configuration.nextManualId, 2u);
    EXPECT_EQ(f.on_disk(), f.state.configuration);
    EXPECT_EQ((*reply)["registeredGames"][0]["id"], "manual:1");
}

TEST(RequestHandlingRegister, RefusesInTheOrderOfItsChecks) {
    struct Case {
        const char* what;
        std::function<void(Fixture&, Request::Register&)> arrange;
        std::string sentence;
    };
    const Case cases[] = {
        {"a name of white space only", [](Fixture&, Request::Register& r) { r.name = " \t "; }, kGameNameText},
        {"a control character", [](Fixture&, Request::Register& r) { r.name = "A\x01"; }, kGameNameText},
        {"another process key", [](Fixture&, Request::Register& r) { r.processKey[0] ^= 1; },
         kProcessExitedOrChangedText},
        {"a process id that is not listed", [](Fixture&, Request::Register& r) { r.processId = 41; },
         kProcessExitedOrChangedText},
        {"a process that vanished after the scan",
         [](Fixture& f, Request::Register&) { f.source->set_inspection(40, std::nullopt); }, kProcessInaccessibleText},
        {"a restart between the scan and the inspection",
         [](Fixture& f, Request::Register&) { f.source->set_inspection(40, scripted_process(kTool, 40, 501)); },
         kProcessChangedText},
        {"another image path at inspection",
         [](Fixture& f, Request::Register&) {
             f.source->set_inspection(40, scripted_process("/games/tool/tool2.exe", 40, 500));
         },
         kProcessChangedText},
        {"a path a catalog entry holds",
         [](Fixture& f, Request::Register&) {
             f.state.configuration.games.push_back(DetectorFixture::catalog_entry("catalog:x:1", "x", kTool));
         },
         kAlreadyRegisteredText},
        {"a full store",
         [](Fixture& f, Request::Register&) {
             for (std::uint64_t n = 1; n <= 256; ++n) f.state.configuration.games.push_back(manual_entry(n));
         },
         kRegisteredGamesFullText},
        {"the last manual id",
         [](Fixture& f, Request::Register&) {
             f.state.configuration.nextManualId = std::numeric_limits<std::uint64_t>::max();
         },
         kIdentityLimitText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.list({scripted_process(kTool, 40, 500)});
        auto request = f.register_tool();
        c.arrange(f, request);
        const auto before = f.state.configuration;
        const auto reply = f.handle(request);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.sentence);
        EXPECT_EQ(f.state.configuration, before);
        EXPECT_FALSE(f.file_exists());
    }
}

TEST(RequestHandlingRegister, The256thEntryFitsAndEntriesTheScanAddedCount) {
    Fixture f;
    for (std::uint64_t n = 1; n <= 255; ++n) f.state.configuration.games.push_back(manual_entry(n));
    f.state.configuration.nextManualId = 256;
    f.list({scripted_process(kTool, 40, 500)});
    ASSERT_TRUE(f.handle(f.register_tool()));
    EXPECT_EQ(f.state.configuration.games.size(), 256u);

    Fixture g;
    for (std::uint64_t n = 1; n <= 255; ++n) g.state.configuration.games.push_back(manual_entry(n));
    // A running catalog game that the scan registers first takes the last place.
    g.list({scripted_process(kTool, 40, 500), scripted_process("/games/alpha/alpha.exe", 50)});
    const auto reply = g.handle(g.register_tool());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRegisteredGamesFullText);
    EXPECT_EQ(g.state.configuration.games.size(), 256u);
    EXPECT_EQ(g.state.configuration.games.back().catalogId, "alpha");
}

TEST(RequestHandlingRegister, TheLastUsableIdIsGivenOutOnce) {
    Fixture f;
    f.state.configuration.nextManualId = std::numeric_limits<std::uint64_t>::max() - 1;
    f.list({scripted_process(kTool, 40, 500), scripted_process("/games/other.exe", 41, 500)});
    ASSERT_TRUE(f.handle(f.register_tool()));
    EXPECT_EQ(f.state.configuration.games.back().id, "manual:18446744073709551614");
    EXPECT_EQ(f.state.configuration.nextManualId, std::numeric_limits<std::uint64_t>::max());

    const auto other = scripted_process("/games/other.exe", 41, 500);
    const auto reply = f.handle(Request::Register{41, make_process_key(f.state.hashKey, other), "Other"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kIdentityLimitText);
}

TEST(RequestHandlingRegister, AFailedSaveLeavesEverythingAndTheNumberIsGivenOutAgain) {
    Fixture f;
    f.list({scripted_process(kTool, 40, 500)});
    const auto path = f.state.registeredGamesPath;
    f.break_saves();
    f.state.saveError = "an earlier save failed";
    const auto before = f.state.configuration;
    const auto reply = f.handle(f.register_tool());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCouldNotCreateStorageText);
    EXPECT_EQ(f.state.configuration, before);
    EXPECT_EQ(f.state.saveError, "an earlier save failed");
    EXPECT_FALSE(std::filesystem::exists(path));

    f.state.registeredGamesPath = path;
    ASSERT_TRUE(f.handle(f.register_tool()));
    EXPECT_EQ(f.state.configuration.games.at(0).id, "manual:1");
    EXPECT_EQ(f.state.saveError, std::nullopt);
}

// --- Update, Remove, SetCatalogSharing, SetDetection ---

TEST(RequestHandlingUpdate, RenamesAndWithSharingOffPausesTheCatalogIdForEveryEntry) {
    Fixture f;
    f.state.configuration.games = {DetectorFixture::catalog_entry("catalog:alpha:1", "alpha", "/a/alpha/alpha.exe"),
                                   DetectorFixture::catalog_entry("catalog:alpha:2", "alpha", "/b/alpha/alpha.exe"),
                                   DetectorFixture::manual("manual:1", kTool)};
    ASSERT_TRUE(f.handle(Request::Update{"catalog:alpha:1", " First ", false}));
    const auto& games = f.state.configuration.games;
    EXPECT_EQ(games[0].name, "First");
    EXPECT_FALSE(games[0].shareEnabled);
    EXPECT_FALSE(games[1].shareEnabled);
    EXPECT_TRUE(games[2].shareEnabled);
    EXPECT_EQ(f.state.configuration.pausedCatalogIds, (std::set<std::string>{"alpha"}));
    EXPECT_EQ(f.on_disk(), f.state.configuration);

    ASSERT_TRUE(f.handle(Request::Update{"manual:1", "Renamed", false}));
    EXPECT_EQ(games[2].name, "Renamed");
    EXPECT_FALSE(games[2].shareEnabled);
    EXPECT_EQ(f.state.configuration.pausedCatalogIds.size(), 1u);
}

TEST(RequestHandlingUpdate, RefusesABadNameBeforeAMissingEntry) {
    Fixture f;
    auto reply = f.handle(Request::Update{"manual:9", "", true});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kGameNameText);
    reply = f.handle(Request::Update{"manual:9", "Name", true});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kNoLongerExistsText);
    EXPECT_FALSE(f.file_exists());
}

TEST(RequestHandlingRemove, RemovesAHandRegisteredEntryOnlyAndKeepsTheOrder) {
    Fixture f;
    f.state.configuration.games = {DetectorFixture::manual("manual:1", "/x/one.exe"),
                                   DetectorFixture::catalog_entry("catalog:alpha:1", "alpha", "/a/alpha/alpha.exe"),
                                   DetectorFixture::manual("manual:2", "/x/two.exe")};
    auto reply = f.handle(Request::Remove{"catalog:alpha:1"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCannotRemoveCatalogGameText);
    reply = f.handle(Request::Remove{"manual:3"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kNoLongerExistsText);
    EXPECT_FALSE(f.file_exists());

    ASSERT_TRUE(f.handle(Request::Remove{"manual:1"}));
    EXPECT_EQ(entry_ids(f.state.configuration), (std::vector<std::string>{"catalog:alpha:1", "manual:2"}));
    EXPECT_EQ(f.on_disk(), f.state.configuration);
}

TEST(RequestHandlingCatalogSharing, APausedIdThatLeftTheCatalogIsResumedOnceThenRefused) {
    Fixture f;
    f.state.configuration.pausedCatalogIds = {"gone"};
    ASSERT_TRUE(f.handle(Request::SetCatalogSharing{"gone", false}));  // stays paused, written again
    EXPECT_TRUE(f.file_exists());
    EXPECT_EQ(f.state.configuration.pausedCatalogIds, (std::set<std::string>{"gone"}));
    ASSERT_TRUE(f.handle(Request::SetCatalogSharing{"gone", true}));
    EXPECT_TRUE(f.state.configuration.pausedCatalogIds.empty());
    const auto reply = f.handle(Request::SetCatalogSharing{"gone", true});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCatalogGameGoneText);
}

TEST(RequestHandlingCatalogSharing, PausesAGameOfTheCatalogAndItsEntries) {
    Fixture f;
    f.state.configuration.games = {DetectorFixture::catalog_entry("catalog:beta:1", "beta", "/a/beta/beta.exe")};
    ASSERT_TRUE(f.handle(Request::SetCatalogSharing{"beta", false}));
    EXPECT_FALSE(f.state.configuration.games[0].shareEnabled);
    EXPECT_EQ(f.on_disk().pausedCatalogIds, (std::set<std::string>{"beta"}));
    // More paused ids than the file may hold: the save refuses and the change is dropped.
    for (int i = 0; i < 1024; ++i) f.state.configuration.pausedCatalogIds.insert("p" + std::to_string(i));
    const auto reply = f.handle(Request::SetCatalogSharing{"alpha", false});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kPrivacyStorageFullText);
    EXPECT_FALSE(f.state.configuration.pausedCatalogIds.contains("alpha"));
}

TEST(RequestHandlingDetection, WritesTheFileEvenWhenTheValueIsAlreadyInForce) {
    Fixture f;
    ASSERT_TRUE(f.state.configuration.detectionEnabled);
    const auto reply = f.handle(Request::SetDetection{true});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(f.file_exists());
    EXPECT_EQ((*reply)["detectionEnabled"], true);
    ASSERT_TRUE(f.handle(Request::SetDetection{false}));
    EXPECT_FALSE(f.on_disk().detectionEnabled);
}

// --- catalogs ---

TEST(RequestHandlingServerCatalog, AnOlderGenerationIsSupersededEvenWhenItFailed) {
    for (bool failed : {false, true}) {
        Fixture f;
        f.state.catalogGeneration->value = 4;
        f.state.catalogState.error = "earlier";
        const auto reply = f.handle(Request::ServerCatalog{3, failed, failed ? kCatalogSyncFailedText : kServerCatalog});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kCatalogSupersededText);
        EXPECT_EQ(f.state.catalogState.error, "earlier");
        EXPECT_EQ(f.state.catalogState.source, "bundled");
        EXPECT_EQ(f.source->listings(), 0u);
    }
}

TEST(RequestHandlingServerCatalog, AFailedDownloadIsKeptAsTheCatalogErrorWithoutAScan) {
    Fixture f;
    const auto reply = f.handle(Request::ServerCatalog{0, true, kCatalogSyncFailedText});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCatalogSyncFailedText);
    EXPECT_EQ(f.state.catalogState.error, kCatalogSyncFailedText);
    EXPECT_EQ(f.source->listings(), 0u);
    const auto snapshot = f.handle();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["catalogStatus"]["error"], kCatalogSyncFailedText);
}

TEST(RequestHandlingServerCatalog, ACurrentDocumentIsCachedAppliedAndScanned) {
    Fixture f;
    f.list({scripted_process("/games/gamma/gamma.exe", 12)});
    const auto reply = f.handle(Request::ServerCatalog{0, false, kServerCatalog});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(f.state.catalogState.source, "server");
    EXPECT_EQ(f.state.catalogState.revision, "s1");
    EXPECT_TRUE(std::filesystem::exists(f.folder.path() / "game-catalog-v1.json"));
    EXPECT_EQ(f.source->listings(), 1u);
    ASSERT_EQ(f.state.configuration.games.size(), 1u);  // the scan registered the running game
    EXPECT_EQ(f.state.configuration.games[0].catalogId, "gamma");
    EXPECT_EQ(f.state.catalogGeneration->value, 0u);  // only read here
}

TEST(RequestHandlingApplyCatalog, RaisesTheGenerationOnlyAfterASuccessfulSave) {
    Fixture f;
    auto reply = f.handle(Request::ApplyCatalog{"{not json"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCatalogInvalidText);
    EXPECT_EQ(f.state.catalogState.error, kCatalogInvalidText);
    EXPECT_EQ(f.state.catalogGeneration->value, 0u);
    // A download that began before the failed push is still current.
    ASSERT_TRUE(f.handle(Request::ServerCatalog{0, false, kServerCatalog}));

    reply = f.handle(Request::ApplyCatalog{kServerCatalog});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(f.state.catalogGeneration->value, 1u);
    reply = f.handle(Request::ServerCatalog{0, false, kServerCatalog});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCatalogSupersededText);
}

TEST(RequestHandlingApplyCatalog, NeedsAFolderForTheCache) {
    Fixture f;
    f.state.registeredGamesPath = "registered-games-v1.json";
    for (auto reply : {f.handle(Request::ApplyCatalog{kServerCatalog}), f.handle(Request::ServerCatalog{0, false, kServerCatalog})}) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kCatalogStorageUnavailableText);
    }
    EXPECT_EQ(f.state.catalogGeneration->value, 0u);
}

// --- the running-applications watch ---

TEST(RequestHandlingRunningWatch, SwitchesOnlyForTheGenerationThePageSaw) {
    struct Case {
        std::uint64_t cell;
        Request::SetRunningWatch request;
        std::optional<std::string> sentence;
        std::uint64_t cell_after;
        std::size_t listings;
    };
    const Case cases[] = {
        {4, {true, 4}, std::nullopt, 5, 1},
        {5, {false, 4}, std::nullopt, 4, 0},
        {6, {true, 4}, kRunningViewClosedText, 6, 0},
        {7, {false, 4}, kRunningViewClosedText, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        Fixture f;
        f.state.watchCell->value = c.cell;
        const auto reply = f.handle(c.request);
        if (c.sentence) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), *c.sentence);
        } else {
            ASSERT_TRUE(reply) << reply.error();
        }
        EXPECT_EQ(f.state.watchCell->value, c.cell_after);
        EXPECT_EQ(f.source->listings(), c.listings);
    }
}

TEST(RequestHandlingRunningWatch, AWatchSwitchedOnShowsTheRunningProcesses) {
    Fixture f;
    f.list({scripted_process(kTool, 40, 500)});
    const auto reply = f.handle(Request::SetRunningWatch{true, 0});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->contains("runningProcesses"));
    EXPECT_EQ((*reply)["runningProcesses"].size(), 1u);
}

TEST(RequestHandlingRunningWatch, AScanFailureAfterTheSwitchKeepsTheSwitch) {
    Fixture f;
    f.source->fail_listing();
    const auto reply = f.handle(Request::SetRunningWatch{true, 0});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kRunningApplicationsErrorText);
    EXPECT_EQ(f.state.watchCell->value, 1u);
}

}  // namespace
}  // namespace quorvalen::game_activity
