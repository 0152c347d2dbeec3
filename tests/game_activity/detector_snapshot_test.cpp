#include "game_activity/detector_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "detector_test_support.hpp"
#include "game_activity/detector_fingerprint.hpp"
#include "game_activity/trusted_main_application.hpp"

namespace quorvalen::game_activity {
namespace {

using testing::DetectorFixture;
using testing::scripted_process;

const std::string kAlpha = "/games/alpha/alpha.exe";

std::string trusted_url() { return "https://" + std::string(primary_application_host()) + "/channels/1"; }

// A detector whose shell has window main showing the trusted application.
struct Detector : DetectorFixture {
    std::shared_ptr<quorvalen::testing::TestWindow> main = shell.add_window("main", trusted_url());

    // Runs the posted emits and returns the payloads of the snapshot events they sent.
    std::vector<Json> delivered() {
        shell.run_pending();
        const auto all = shell.emitted();
        std::vector<Json> fresh;
        for (std::size_t i = seen_; i < all.size(); ++i) {
            EXPECT_EQ(all[i].window, "main");
            if (all[i].event == kNativeSnapshotEvent) fresh.push_back(all[i].payload);
        }
        seen_ = all.size();
        return fresh;
    }
    void watch(bool on) {
        auto& value = state.watchCell->value;
        value = on ? (value | kRunningWatchBit) : (value & ~kRunningWatchBit);
    }

private:
    std::size_t seen_ = 0;
};

struct Fingerprint : ::testing::Test, Detector {};

TEST_F(Fingerprint, TheFirstCallEmitsRevisionOneEvenWithNothingThere) {
    state.catalogState.catalog.games.clear();
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["nativeRevision"], 1);
    EXPECT_FALSE(events[0].contains("runningProcesses"));
}

TEST_F(Fingerprint, NothingChangedPostsNothingAndKeepsTheRevision) {
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    build_detector_snapshot(state);
    EXPECT_EQ(delivered().size(), 1u);
    ASSERT_TRUE(scan_running_games(state));
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_EQ(shell.run_pending(), 0u);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Fingerprint, OtherProcessesCountOnlyWhileThePageWatches) {
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    build_detector_snapshot(state);
    delivered();

    source->set_listing({scripted_process("/x/notes.exe", 5), scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_TRUE(delivered().empty());

    watch(true);
    build_detector_snapshot(state);
    auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["runningProcesses"].size(), 2u);

    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    build_detector_snapshot(state);
    events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["runningProcesses"].size(), 1u);
    EXPECT_EQ(state.nativeRevision, 3u);
}

TEST_F(Fingerprint, TheWatchBitAloneChangesItButTheGenerationDoesNot) {
    const auto off = detector_fingerprint(state);
    apply_generation_step(*state.watchCell);
    EXPECT_EQ(detector_fingerprint(state), off);
    watch(true);
    EXPECT_NE(detector_fingerprint(state), off);
    watch(false);
    EXPECT_EQ(detector_fingerprint(state), off);
}

TEST_F(Fingerprint, APageLoadStripsTheRunningProcessesOfASnapshotBuiltBeforeIt) {
    watch(true);
    build_detector_snapshot(state);
    // The page reloads before the UI thread runs the emit.
    apply_generation_step(*state.watchCell);
    auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].contains("runningProcesses"));
    EXPECT_TRUE(events[0].contains("registeredGames"));

    // The bit went off with the load: the next call sends once more, without them.
    build_detector_snapshot(state);
    events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].contains("runningProcesses"));

    // Then nothing more until something changes.
    build_detector_snapshot(state);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Fingerprint, AWatchSwitchedOffAndOnAgainBeforeTheEmitStillStripsIt) {
    watch(true);
    build_detector_snapshot(state);
    apply_generation_step(*state.watchCell);
    watch(true);  // the new page watches in the new generation
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].contains("runningProcesses"));
}

TEST_F(Fingerprint, APageLoadWhileNotWatchingSendsNothing) {
    build_detector_snapshot(state);
    delivered();
    apply_generation_step(*state.watchCell);
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Fingerprint, EachShownChangeRaisesTheRevisionExactlyOnce) {
    using Step = std::function<void(DetectorState&)>;
    const auto set_current = [](DetectorState& s, std::uint64_t started) {
        std::lock_guard lock(s.currentGame->mutex);
        s.currentGame->game = CurrentGame{"manual:1", "Mine", started};
    };
    struct Case {
        const char* label;
        Step before, change;
    };
    const Case cases[] = {
        {"a new scan error", [](DetectorState&) {}, [](DetectorState& s) { s.scanError = "Could not read."; }},
        {"a cleared save error", [](DetectorState& s) { s.saveError = "Could not save."; },
         [](DetectorState& s) { s.saveError.reset(); }},
        {"a paused id added", [](DetectorState&) {}, [](DetectorState& s) { s.configuration.pausedCatalogIds.insert("beta"); }},
        {"a paused id removed", [](DetectorState& s) { s.configuration.pausedCatalogIds.insert("beta"); },
         [](DetectorState& s) { s.configuration.pausedCatalogIds.clear(); }},
        {"a catalog update of suffixes only", [](DetectorState&) {},
         [](DetectorState& s) { s.catalogState.catalog.games[1].executableSuffixes.push_back("\\beta2.exe"); }},
        {"a catalog error", [](DetectorState&) {}, [](DetectorState& s) { s.catalogState.error = "Could not sync."; }},
        {"a new current game", [](DetectorState&) {}, [&](DetectorState& s) { set_current(s, 5); }},
        {"a changed start", [&](DetectorState& s) { set_current(s, 5); }, [&](DetectorState& s) { set_current(s, 6); }},
        {"detection switched off", [](DetectorState&) {}, [](DetectorState& s) { s.configuration.detectionEnabled = false; }},
        {"an entry renamed",
         [](DetectorState& s) { s.configuration.games = {DetectorFixture::manual("manual:1", "/m/mine.exe")}; },
         [](DetectorState& s) { s.configuration.games[0].name = "Other"; }},
    };
    for (const auto& c : cases) {
        Detector d;
        c.before(d.state);
        build_detector_snapshot(d.state);
        c.change(d.state);
        build_detector_snapshot(d.state);
        build_detector_snapshot(d.state);
        EXPECT_EQ(d.state.nativeRevision, 2u) << c.label;
        EXPECT_EQ(d.delivered().size(), 2u) << c.label;
    }
}

TEST_F(Fingerprint, ARunningFlagChangesItButAPathOnlyTheEntryHoldsDoesNot) {
    state.configuration.games = {manual("manual:1", "/m/mine.exe")};
    const auto before = detector_fingerprint(state);
    state.configuration.games[0].executablePath = "/m/elsewhere.exe";
    EXPECT_EQ(detector_fingerprint(state), before);
    state.lastScan = {scripted_process("/m/elsewhere.exe", 4)};
    EXPECT_NE(detector_fingerprint(state), before);
}

TEST_F(Fingerprint, AnEventDueWhileMainIsUntrustedIsDroppedAndNotSentAgain) {
    main->set_url("https://elsewhere.example/");
    build_detector_snapshot(state);
    EXPECT_TRUE(delivered().empty());
    main->set_url(trusted_url());
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Fingerprint, APostTheUiThreadRefusesIsDroppedAndKeepsItsFingerprint) {
    shell.begin_exit();
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_TRUE(state.lastFingerprint);
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 1u);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Fingerprint, WithoutAShellTheRevisionStillCounts) {
    state.app = nullptr;
    build_detector_snapshot(state);
    state.scanError = "x";
    build_detector_snapshot(state);
    EXPECT_EQ(state.nativeRevision, 2u);
    EXPECT_EQ(shell.run_pending(), 0u);
}

// The message byte for byte, as the fingerprint's encodings define it.
TEST_F(Fingerprint, TheMessageIsTheItemsInTheirEncodings) {
    const auto le = [](std::uint64_t value, int width) {
        std::string bytes;
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return bytes;
    };
    const auto text = [](std::string_view value) { return std::string(value) + '\xFF'; };
    const std::uint64_t created = kUnixEpochCreationTime + 77;

    state.configuration.games = {manual("manual:1", "/m/mine.exe")};
    state.configuration.pausedCatalogIds = {"p"};
    state.catalogState = CatalogState{std::nullopt, "r", "e", "bundled", Catalog{1, "r", {{"g", "G", {"\\g.exe"}, "i", {}}}}};
    state.saveError = "s";
    state.currentGame->game = CurrentGame{"manual:1", "Mine", 5};
    state.lastScan = {InspectedProcess{"/m/mine.exe", "mine.exe", created, 0, 9}};
    watch(true);

    std::string message;
    message += '\x01';  // detection
    message += text("manual:1") + text("Mine") + text("mine.exe") + le(1, 8) + '\x01' + le(0, 8) + '\x01';
    message += text("p");
    message += text("bundled") + text("r") + le(0, 8) + le(1, 8) + text("e");
    message += le(1, 8) + text("g") + text("G") + le(1, 8) + text("\\g.exe") + le(1, 8) + text("i") + le(0, 8);
    message += le(0, 8) + le(0, 8) + le(1, 8) + text("s");
    message += le(1, 8) + text("manual:1") + text("Mine") + le(5, 8);
    message += '\x01';
    message += le(9, 4) + le(created, 8) + text("mine.exe") + text("/m/mine.exe");
    EXPECT_EQ(detector_fingerprint(state), siphash13(state.hashKey, message));

    // A different key gives a different fingerprint of the same state.
    const auto keyed = detector_fingerprint(state);
    state.hashKey.k1 ^= 1;
    EXPECT_NE(detector_fingerprint(state), keyed);
}

struct NativeSnapshotContent : ::testing::Test, Detector {
    std::string compact() { return nlohmann::json(build_native_snapshot(state)).dump(); }
};

TEST_F(NativeSnapshotContent, TheSmallFixtureReadsExactly) {
    state.catalogState = CatalogState{1'700'000'000'000ull, "r1", std::nullopt, "cache",
                                      Catalog{1, "r1", {{"alpha", "Alpha", {"\\alpha\\alpha.exe"}, "a.png", {}}}}};
    state.configuration.games = {manual("manual:1", "/m/mine.exe"), catalog_entry("catalog:alpha:0123", "alpha", kAlpha)};
    state.configuration.games[1].name = "Alpha";
    state.configuration.pausedCatalogIds = {"alpha"};
    state.lastScan = {scripted_process(kAlpha, 10)};
    state.currentGame->game = CurrentGame{"manual:1", "Mine", 1'700'000'000'001ull};
    state.scanError = kRunningApplicationsErrorText;
    state.nativeRevision = 18'446'744'073'709'551'615ull;
    EXPECT_EQ(compact(),
              R"({"catalogStatus":{"error":null,"lastUpdatedAt":1700000000000,"revision":"r1","source":"cache"},)"
              R"("current":{"gameId":"manual:1","name":"Mine","startedAt":1700000000001},"detectionEnabled":true,)"
              R"("nativeRevision":18446744073709551615,"pausedCatalogIds":["alpha"],"registeredGames":[)"
              R"({"executableName":"mine.exe","id":"manual:1","name":"Mine","running":false,"shareEnabled":true,"source":"manual"},)"
              R"({"catalogId":"alpha","executableName":"alpha.exe","id":"catalog:alpha:0123","name":"Alpha","running":true,)"
              R"("shareEnabled":false,"source":"catalog"}],"supported":true,)"
              R"("supportedGames":[{"icon":"a.png","id":"alpha","logo":null,"name":"Alpha"}],"supportsCatalogPush":true,)"
              R"("supportsCatalogSync":true,"supportsLiveActivity":true,"supportsRunningWatch":true,)"
              R"("warning":"Could not read running applications. Try again shortly."})");
}

TEST_F(NativeSnapshotContent, AnEmptyStateHasEmptyListsAndNulls) {
    state.catalogState.catalog.games.clear();
    const auto snapshot = build_native_snapshot(state);
    EXPECT_EQ(snapshot.at("registeredGames"), nlohmann::json::array());
    EXPECT_EQ(snapshot.at("pausedCatalogIds"), nlohmann::json::array());
    EXPECT_EQ(snapshot.at("supportedGames"), nlohmann::json::array());
    EXPECT_TRUE(snapshot.at("current").is_null());
    EXPECT_TRUE(snapshot.at("warning").is_null());
    EXPECT_EQ(snapshot.size(), 13u);
}

TEST_F(NativeSnapshotContent, RunningProcessesAreAbsentUnlessWatchedAndEmptyWhenNothingRuns) {
    EXPECT_FALSE(build_native_snapshot(state).contains("runningProcesses"));
    watch(true);
    EXPECT_EQ(build_native_snapshot(state).at("runningProcesses"), nlohmann::json::array());
    state.lastScan = {scripted_process("/x/Notes.exe", 12), scripted_process("/x/Alpha.exe", 11)};
    const auto processes = build_native_snapshot(state).at("runningProcesses");
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0]["executableName"], "Alpha.exe");
    EXPECT_EQ(processes[0]["name"], "Alpha");
    EXPECT_EQ(processes[0]["processKey"], make_process_key(state.hashKey, state.lastScan[1]));
}

TEST_F(NativeSnapshotContent, PausedIdsComeInByteOrderWhateverTheirNumber) {
    state.configuration.pausedCatalogIds = {"b", "a:1", "a"};
    EXPECT_EQ(nlohmann::json(build_native_snapshot(state).at("pausedCatalogIds")).dump(), R"(["a","a:1","b"])");
    for (int i = 0; i < 22; ++i) state.configuration.pausedCatalogIds.insert("z" + std::to_string(21 - i));
    const auto ids = build_native_snapshot(state).at("pausedCatalogIds");
    ASSERT_EQ(ids.size(), 25u);
    EXPECT_EQ(ids[0], "a");
    EXPECT_EQ(ids[1], "a:1");
    EXPECT_EQ(ids[2], "b");
    EXPECT_EQ(ids[3], "z0");
    EXPECT_EQ(ids[4], "z1");
    EXPECT_EQ(ids[5], "z10");
}

TEST_F(NativeSnapshotContent, EntryFlagsAreTheEffectiveOnes) {
    // beta's path, but the catalog's first game for it is alpha: running yet not "running".
    state.configuration.games = {catalog_entry("catalog:beta:1", "beta", "/g/shared/game.exe"),
                                 catalog_entry("catalog:alpha:1", "alpha", kAlpha)};
    state.configuration.pausedCatalogIds = {"alpha"};
    state.lastScan = {scripted_process("/g/shared/game.exe", 3), scripted_process(kAlpha, 4)};
    const auto views = build_native_snapshot(state).at("registeredGames");
    EXPECT_EQ(views[0]["running"], false);
    EXPECT_EQ(views[0]["shareEnabled"], true);
    EXPECT_EQ(views[1]["running"], true);
    EXPECT_EQ(views[1]["shareEnabled"], false);
}

TEST_F(NativeSnapshotContent, TheWarningIsTheFirstPresentInItsOrder) {
    struct Case {
        std::optional<std::string> start, scan, save;
        nlohmann::json warning;
    };
    const Case cases[] = {
        {"start", "scan", "save", "start"},
        {std::nullopt, "scan", "save", "scan"},
        {std::nullopt, std::nullopt, "save", "save"},
        {"start", std::nullopt, "save", "start"},
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        state.startError = c.start;
        state.scanError = c.scan;
        state.saveError = c.save;
        EXPECT_EQ(build_native_snapshot(state).at("warning"), c.warning) << c.warning;
    }
}

struct NativeSnapshotEvent : ::testing::Test, Detector {};

TEST_F(NativeSnapshotEvent, TheEventGoesOnlyToTheTrustedMainApplication) {
    const std::string host(primary_application_host());
    struct Case {
        std::string url;
        bool emitted;
    };
    const Case cases[] = {
        {"https://" + host + "/", true},
        {"https://" + host + ":443/app", true},
        {"https://other.example/", false},
        {"http://" + host + "/", false},
        {"https://" + host + ":8443/", false},
        {"https://user@" + host + "/", false},
        {"https://user:secret@" + host + "/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        Detector d;
        d.main->set_url(c.url);
        build_detector_snapshot(d.state);
        EXPECT_EQ(d.delivered().size(), c.emitted ? 1u : 0u) << c.url;
    }
}

TEST_F(NativeSnapshotEvent, NoWindowMainMeansNoEvent) {
    shell.remove_window("main");
    build_detector_snapshot(state);
    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(NativeSnapshotEvent, TheEventCarriesTheSnapshotAsBuilt) {
    watch(true);
    state.lastScan = {scripted_process(kAlpha, 10)};
    build_detector_snapshot(state);
    const auto expected = nlohmann::json(build_native_snapshot(state)).dump();
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), expected);
}

}  // namespace
}  // namespace quorvalen::game_activity
