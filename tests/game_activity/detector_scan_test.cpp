/*
 * Runs scan_running_games over scripted process listings and checks what it leaves behind:
 * registered games, the running list, the current game, messages to the publisher and wakes of the
 * overlay. A scan takes the listing in process id order, registers catalog games that have no
 * entry for their path yet, then works out what runs and which shared game started last. Where
 * only the configuration changes, tests call apply_running_games, which works on the last scan.
 * take_publishes empties the channel as it counts, so it is called before a step whose messages
 * are to be counted alone.
 */
#include "game_activity/detector_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "detector_test_support.hpp"
#include "fakes/fake_clock.hpp"
#include "game_activity/detector_worker.hpp"
#include "game_activity/game_identifiers.hpp"
#include "game_activity/registered_games_texts.hpp"

namespace quorvalen::game_activity {
namespace {

using testing::CountingOverlay;
using testing::DetectorFixture;
using testing::scripted_process;
using Running = std::vector<std::pair<std::string, std::uint32_t>>;

// The fixture's catalog goes by the end of a path, so /b/alpha/alpha.exe counts as alpha as well.
const std::string kAlpha = "/games/alpha/alpha.exe";
const std::string kBeta = "/games/beta/beta.exe";
// Matches both alpha and beta in the catalog, with alpha first.
const std::string kShared = "/games/shared/game.exe";

struct DetectorScan : ::testing::Test, DetectorFixture {
    // A catalog entry's id contains a hash of its path under the state's own key, so the expected
    // id has to be computed from the same state.
    std::string catalog_id_for(std::string_view catalog_id, const std::string& path) const {
        return catalog_game_id(catalog_id, catalog_path_hash(state.hashKey, path));
    }
};

TEST_F(DetectorScan, AStartErrorListsNothingRegistersNothingAndKeepsWhatWasShown) {
    source->set_listing({scripted_process(kAlpha, 10, 100)});
    ASSERT_TRUE(scan_running_games(state));
    const auto running_before = running();
    const auto current_before = current();
    ASSERT_TRUE(current_before);
    // Clears the message of the first scan, so the last check counts only what the refused scan
    // sends.
    take_publishes();

    state.startError = "Local Registered Games settings are invalid; restore a valid local backup.";
    source->set_listing({scripted_process(kBeta, 11, 200)});
    // The source counts how often it is asked. An unchanged count afterwards shows that the scan
    // gave up before listing, and not that it listed and then threw the result away.
    const auto listings = source->listings();
    const auto scanned = scan_running_games(state);
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error(), *state.startError);
    EXPECT_EQ(source->listings(), listings);
    EXPECT_EQ(state.configuration.games.size(), 1u);
    EXPECT_EQ(running(), running_before);
    EXPECT_EQ(current(), current_before);
    EXPECT_EQ(take_publishes(), 0u);
}

TEST_F(DetectorScan, DetectionOffStillRegistersButNothingRunsOrIsCurrent) {
    state.configuration.detectionEnabled = false;
    source->set_listing({scripted_process(kAlpha, 10, 100)});
    ASSERT_TRUE(scan_running_games(state));
    ASSERT_EQ(state.configuration.games.size(), 1u);
    EXPECT_EQ(state.configuration.games[0].catalogId, "alpha");
    // The scan still remembers the process; the switch only keeps it out of the running list and
    // from being current.
    EXPECT_EQ(state.lastScan.size(), 1u);
    EXPECT_TRUE(running().empty());
    EXPECT_FALSE(current());
}

TEST_F(DetectorScan, TwoInstancesOfOnePathMakeOneEntryAndBothRun) {
    // Listed out of order: the scan sorts by process id first.
    source->set_listing({scripted_process(kAlpha, 20, 50'000), scripted_process(kAlpha, 10, 90'000)});
    ASSERT_TRUE(scan_running_games(state));
    // Registration goes by path, so the second process finds the entry made for the first.
    ASSERT_EQ(state.configuration.games.size(), 1u);
    const LocalGame& entry = state.configuration.games[0];
    EXPECT_EQ(entry, (LocalGame{catalog_id_for("alpha", kAlpha), "Alpha", "alpha.exe", Source::catalog, true, kAlpha,
                                "alpha"}));
    // The running list has one item per process, in process id order, under the catalog game's
    // identity and not under the entry's id.
    EXPECT_EQ(running(), (Running{{"catalog:alpha", 10}, {"catalog:alpha", 20}}));
    // The later-created instance gives the start time.
    EXPECT_EQ(current(), (CurrentGame{entry.id, "Alpha", 9}));
    // Two processes, but the current game changed once, so one message.
    EXPECT_EQ(take_publishes(), 1u);
}

TEST_F(DetectorScan, ThePathsFirstCatalogGameIsRegisteredAndRecognised) {
    source->set_listing({scripted_process(kShared, 10)});
    ASSERT_TRUE(scan_running_games(state));
    ASSERT_EQ(state.configuration.games.size(), 1u);
    EXPECT_EQ(state.configuration.games[0].catalogId, "alpha");
    EXPECT_EQ(state.configuration.games[0].name, "Alpha");
    EXPECT_EQ(running(), (Running{{"catalog:alpha", 10}}));
}

TEST_F(DetectorScan, RegistrationStopsAtTheStoresBound) {
    struct Case {
        std::size_t stored;
        std::size_t registered;
    };
    // The store holds at most 256 games and three new ones are running: 254 + 2 and 255 + 1 reach
    // the bound, and at 256 nothing is added. Being left out does not fail the scan.
    for (const Case c : {Case{254, 2}, Case{255, 1}, Case{256, 0}}) {
        DetectorFixture f;
        for (std::size_t i = 0; i < c.stored; ++i) {
            // These paths are not in the listing below, so they only take up room.
            f.state.configuration.games.push_back(
                DetectorFixture::manual("manual:" + std::to_string(i + 1), "/m/" + std::to_string(i) + ".exe"));
        }
        // Listed from the highest id to the lowest, so registering in listing order would pick the
        // wrong games.
        f.source->set_listing({scripted_process("/c/beta/beta.exe", 30), scripted_process("/b/alpha/alpha.exe", 20),
                               scripted_process("/a/shared/game.exe", 10)});
        ASSERT_TRUE(scan_running_games(f.state));
        ASSERT_EQ(f.state.configuration.games.size(), c.stored + c.registered) << c.stored;
        // In process id order: 10 first.
        if (c.registered > 0) {
            EXPECT_EQ(f.state.configuration.games[c.stored].executablePath, "/a/shared/game.exe");
        }
        if (c.registered > 1) {
            EXPECT_EQ(f.state.configuration.games[c.stored + 1].executablePath, "/b/alpha/alpha.exe");
        }
    }
}

TEST_F(DetectorScan, AManualPathThatAlsoMatchesTheCatalogIsNotRegisteredAgain) {
    // The entry already has this path, and that is enough to stop a second one, whatever its
    // source.
    state.configuration.games = {manual("manual:1", kAlpha)};
    source->set_listing({scripted_process(kAlpha, 10, 70'000)});
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(state.configuration.games.size(), 1u);
    EXPECT_EQ(running(), (Running{{"catalog:alpha", 10}}));
    // The current game is named by the stored entry, although the running list uses the catalog
    // identity. The start is the creation value divided by 10'000, so 70'000 gives 7.
    EXPECT_EQ(current(), (CurrentGame{"manual:1", "Mine", 7}));
}

TEST_F(DetectorScan, APausedGameRunsButIsNeverCurrentAndRegistersUnshared) {
    state.configuration.pausedCatalogIds = {"alpha"};
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    ASSERT_EQ(state.configuration.games.size(), 1u);
    // The pause is carried into the new entry's own switch when it is registered.
    EXPECT_FALSE(state.configuration.games[0].shareEnabled);
    EXPECT_EQ(running(), (Running{{"catalog:alpha", 10}}));
    EXPECT_FALSE(current());

    // Its own switch on does not help while the catalog game is paused.
    state.configuration.games[0].shareEnabled = true;
    apply_running_games(state);
    EXPECT_FALSE(current());
}

TEST_F(DetectorScan, ACatalogEntryThatNoLongerAgreesWithTheCatalogIsNeverCurrent) {
    struct Case {
        const char* label;
        std::string catalog_id;
        std::string path;
        Running running;
    };
    // In the first case the catalog does not know the path at all, so nothing runs. In the second
    // it gives alpha for the path while the entry says beta: the process runs as alpha, but the
    // entry may not speak for it.
    const Case cases[] = {
        {"its game left the catalog", "gamma", "/games/gamma/gamma.exe", {}},
        {"its path now first matches another game", "beta", kShared, {{"catalog:alpha", 10}}},
    };
    for (const auto& c : cases) {
        DetectorFixture f;
        f.state.configuration.games = {DetectorFixture::catalog_entry("catalog:x:1", c.catalog_id, c.path)};
        f.source->set_listing({scripted_process(c.path, 10)});
        ASSERT_TRUE(scan_running_games(f.state)) << c.label;
        // The stale entry still holds its path, so no second entry is made for alpha.
        EXPECT_EQ(f.state.configuration.games.size(), 1u) << c.label;
        EXPECT_EQ(f.running(), c.running) << c.label;
        EXPECT_FALSE(f.current()) << c.label;
    }
}

TEST_F(DetectorScan, TheLatestStartWinsAndEqualStartsGoToTheGreaterId) {
    struct Case {
        const char* label;
        std::uint64_t mine_created, listed_created;
        const char* winner;
    };
    // Ids are compared as text: manual:2 is greater than catalog:alpha:1 because m comes after c.
    // With unequal starts the id plays no part.
    const Case cases[] = {
        {"equal starts", 50'000, 50'000, "manual:2"},
        {"the catalog game started later", 50'000, 60'000, "catalog:alpha:1"},
        {"the manual game started later", 60'000, 50'000, "manual:2"},
    };
    for (const auto& c : cases) {
        DetectorFixture f;
        // Store order puts the manual entry first, so a tie would keep it only through its id.
        f.state.configuration.games = {DetectorFixture::manual("manual:2", "/m/mine.exe"),
                                       DetectorFixture::catalog_entry("catalog:alpha:1", "alpha", kAlpha)};
        f.source->set_listing({scripted_process("/m/mine.exe", 10, c.mine_created),
                               scripted_process(kAlpha, 11, c.listed_created)});
        ASSERT_TRUE(scan_running_games(f.state));
        ASSERT_TRUE(f.current()) << c.label;
        EXPECT_EQ(f.current()->gameId, c.winner) << c.label;
    }
}

TEST_F(DetectorScan, ARestartOfTheSameGameIsANewCurrentGame) {
    state.configuration.games = {manual("manual:1", "/m/mine.exe")};
    source->set_listing({scripted_process("/m/mine.exe", 10, 10'000)});
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(take_publishes(), 1u);
    // The same process again gives the same current game, and an unchanged one is not published.
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(take_publishes(), 0u);

    source->set_listing({scripted_process("/m/mine.exe", 12, 20'000)});
    ASSERT_TRUE(scan_running_games(state));
    // The id and name are as before, but the start went from 1 to 2 (20'000 / 10'000), and that
    // makes it a different current game.
    EXPECT_EQ(current(), (CurrentGame{"manual:1", "Mine", 2}));
    EXPECT_EQ(take_publishes(), 1u);
}

TEST_F(DetectorScan, AnUnrecognisedProcessChangesNoListAndWakesNoOverlay) {
    auto overlay = std::make_shared<CountingOverlay>();
    // A nonzero thread id and window stand for an overlay that is up; with zero the post or the
    // hide is left out.
    overlay->events_thread_id = 7;
    overlay->overlay_window = 3;
    shell.states().manage(std::static_pointer_cast<OverlayLink>(overlay));
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(overlay->posts.load(), 1);
    // Cleared by hand, as no events thread runs here. Left set, it would hold back a second post
    // by itself and the check below would prove nothing.
    overlay->wake_pending = false;
    std::shared_ptr<const std::string> identity;
    {
        // The block ends the lock before the scans below, which work on the same list.
        std::lock_guard lock(state.runningGames->mutex);
        // Keeping this pointer also keeps the object alive, so a rebuilt entry could not turn up
        // at the same address and pass for the old one.
        identity = state.runningGames->entries.at(0).gameIdentity;
    }

    // Process 5 sorts ahead of the game, so its coming and going moves the game within the listing
    // but not within the running list.
    source->set_listing({scripted_process("/x/notes.exe", 5), scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(overlay->hides.load(), 1);
    EXPECT_EQ(overlay->posts.load(), 1);
    std::lock_guard lock(state.runningGames->mutex);
    // Not rebuilt: the entry is the same object.
    EXPECT_EQ(state.runningGames->entries.at(0).gameIdentity, identity);
}

TEST_F(DetectorScan, AFailedListingClearsTheCurrentGameUntilTheNextGoodOne) {
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    const auto was = current();
    ASSERT_TRUE(was);
    take_publishes();

    source->fail_listing();
    // A failed listing is returned as an error and also kept in scanError. It counts as nothing
    // running, so the earlier result is dropped, unlike with a start error, which leaves it
    // standing.
    const auto failed = scan_running_games(state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kRunningApplicationsErrorText);
    EXPECT_EQ(state.scanError, kRunningApplicationsErrorText);
    EXPECT_TRUE(state.lastScan.empty());
    EXPECT_TRUE(running().empty());
    EXPECT_FALSE(current());
    EXPECT_EQ(take_publishes(), 1u);

    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_FALSE(state.scanError);
    // The process and its start are the same, so the current game equals the old one. It is
    // published again because the failure had cleared it in between.
    EXPECT_EQ(current(), was);
    EXPECT_EQ(take_publishes(), 1u);
}

TEST_F(DetectorScan, AFullPublisherChannelStillStoresTheNewCurrentGame) {
    for (std::size_t i = 0; i < kPublisherChannelCapacity; ++i) {
        // Any message will do to fill the channel; nothing reads them during the scan.
        ASSERT_TRUE(publisher.sender.try_send(PublisherMessage{PublisherMessage::Stop{}}));
    }
    source->set_listing({scripted_process(kAlpha, 10)});
    // The scan neither waits for room nor fails when its message does not fit.
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_TRUE(current());
    EXPECT_EQ(take_publishes(), kPublisherChannelCapacity);  // only the messages that were there
}

TEST_F(DetectorScan, AFailedSaveKeepsNoEntryAndTheNextScanTriesAgain) {
    // A file where the store's folder should be makes every save fail.
    const auto blocked = folder.path() / "blocked";
    std::ofstream(blocked) << "x";
    state.registeredGamesPath = blocked / "registered-games-v1.json";
    source->set_listing({scripted_process(kAlpha, 10)});
    // The scan itself succeeds; the failed save shows only in saveError. The new entry is taken
    // back, so memory does not claim a game that the disk lacks.
    ASSERT_TRUE(scan_running_games(state));
    ASSERT_TRUE(state.saveError);
    EXPECT_TRUE(state.configuration.games.empty());
    // The process still runs as a catalog game, but no entry stands for it.
    EXPECT_EQ(running(), (Running{{"catalog:alpha", 10}}));
    EXPECT_FALSE(current());

    // With the file gone the folder can be created. The process still has no entry, so the next
    // scan registers it as if for the first time.
    std::filesystem::remove(blocked);
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_FALSE(state.saveError);
    EXPECT_EQ(state.configuration.games.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(state.registeredGamesPath));
    EXPECT_TRUE(current());
}

// Long paths that the catalog knows: 70 of them take the written store past its size bound.
TEST_F(DetectorScan, RegistrationTakesWhatFitsTheStoresSizeInScanOrderAndWarnsWhileAnyIsLeftOut) {
    // Each path below has 3801 characters (1 + 4 + 3780 + 16), so 70 of them come to 266070 bytes
    // before the other fields are counted.
    constexpr std::uint32_t kLong = 70;
    std::vector<InspectedProcess> listing;
    std::vector<std::string> long_paths;
    for (std::uint32_t i = 0; i < kLong; ++i) {
        // Counting from 1000 keeps the number at four digits, so the paths differ but are equally
        // long. Once one does not fit, none of the later long ones does.
        long_paths.push_back("/" + std::to_string(1000 + i) + std::string(3780, 'x') + "/alpha/alpha.exe");
        listing.push_back(scripted_process(long_paths.back(), 100 + i, 1'000));
    }
    // A game started meanwhile, listed after them all.
    listing.push_back(scripted_process(kBeta, 900, 5'000));
    source->set_listing(listing);
    ASSERT_TRUE(scan_running_games(state));

    // A reference into the state, so the sizes read after later scans are the new ones.
    const auto& games = state.configuration.games;
    ASSERT_GT(games.size(), 1u);
    // Of the 71 games running at least one must have been left out, or the test would not reach
    // the bound.
    ASSERT_LT(games.size(), kLong + 1);
    // The first ones in process order, then the short one that still fits.
    for (std::size_t i = 0; i + 1 < games.size(); ++i) EXPECT_EQ(games[i].executablePath, long_paths[i]) << i;
    EXPECT_EQ(games.back().executablePath, kBeta);
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->gameId, games.back().id);
    // Leaving games out is reported here although the smaller store was written, and the scan
    // still returns success.
    EXPECT_EQ(state.saveError, kStorageFullText);
    const auto written = std::filesystem::file_size(state.registeredGamesPath);
    EXPECT_LE(written, kMaxRegisteredGamesBytes);
    // Not even one more long entry would have fitted.
    EXPECT_GT(written + 2 * long_paths[0].size(), kMaxRegisteredGamesBytes);

    // Still running, still left out: the store and the warning stay as they are.
    const auto registered = games.size();
    ASSERT_TRUE(scan_running_games(state));
    EXPECT_EQ(games.size(), registered);
    EXPECT_EQ(state.saveError, kStorageFullText);

    // Once nothing is left out the warning ends.
    source->set_listing({scripted_process(kBeta, 900, 5'000)});
    ASSERT_TRUE(scan_running_games(state));
    // The warning is about the games running now. The long ones still have no entry, but they are
    // no longer listed, so nothing is left out.
    EXPECT_EQ(state.saveError, std::nullopt);
    EXPECT_EQ(games.size(), registered);
}

// A source that throws once armed, as a file-system walk over a hostile tree once did.
class ThrowingSource final : public ProcessInspector {
public:
    // Passes everything on to the wrapped source until armed, so the first scan can find a real
    // game before the failure.
    explicit ThrowingSource(std::shared_ptr<const ProcessInspector> inner) : inner_(std::move(inner)) {}
    std::optional<InspectedProcess> inspect_process(std::uint32_t id) const override {
        return inner_->inspect_process(id);
    }
    // The listing with a stop flag is the one the scan calls. Unarmed, it passes on to the plain
    // listing and ignores the flag.
    Result<std::vector<InspectedProcess>> list_running_applications_until(const std::atomic<bool>&) const override {
        if (armed) throw std::runtime_error("directory iterator cannot advance");
        return inner_->list_running_applications();
    }
    // Set by the test through its own pointer, after the detector's state already has the source.
    std::atomic<bool> armed{false};

private:
    std::shared_ptr<const ProcessInspector> inner_;
};

TEST_F(DetectorScan, ADetectorThatEndsOnAnErrorLeavesNoGameRunningOrCurrent) {
    auto throwing = std::make_shared<ThrowingSource>(source);
    state.processes = throwing;
    source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(state));
    ASSERT_TRUE(current());
    ASSERT_EQ(running().size(), 1u);
    take_publishes();

    // The state is moved into the worker below and is gone when that returns, so the shared lists
    // are held here to be looked at afterwards.
    const auto games = state.runningGames;
    const auto game = state.currentGame;
    throwing->armed = true;
    auto clock = std::make_shared<quorvalen::testing::FakeClock>();
    auto channel = bounded_channel<DetectorMessage>(kDetectorChannelCapacity, clock);
    // The worker runs on this thread, so the error arrives here. Before it leaves, the worker has
    // to clear the running list and the current game; otherwise the game would stay current with
    // nobody left to end it.
    EXPECT_THROW(run_detector_worker(std::move(state), std::move(channel.receiver),
                                     std::make_shared<ServiceStopFlag>(), *clock),
                 std::runtime_error);
    EXPECT_FALSE(copy_current_game(*game));
    // Read without the lock, as the worker has already returned.
    EXPECT_TRUE(games->entries.empty());
    // The publisher is told, so it sends that no game is played any more.
    EXPECT_EQ(take_publishes(), 1u);
}

TEST(DetectorScanOverlay, AChangedListTellsTheOverlayOnlyWhatItsStateAllows) {
    struct Case {
        const char* label;
        bool registered;
        std::uint64_t window;
        std::uint32_t thread;
        bool stopped, pending, post_fails;
        int hides, posts;
        bool pending_after;
    };
    // The hide needs a window, and the post needs an events thread, no stop and no wake already
    // pending. The two are independent: without a window there is still a post, and after a stop
    // still a hide. A failed post counts as tried, but leaves the pending mark off so that the
    // next change can post again.
    const Case cases[] = {
        {"no overlay state", false, 3, 7, false, false, false, 0, 0, false},
        {"window and events thread", true, 3, 7, false, false, false, 1, 1, true},
        {"a wake already pending", true, 3, 7, false, true, false, 1, 0, true},
        {"a failed post", true, 3, 7, false, false, true, 1, 1, false},
        {"stopped", true, 3, 7, true, false, false, 1, 0, false},
        {"no window yet", true, 0, 7, false, false, false, 0, 1, true},
        {"no events thread", true, 3, 0, false, false, false, 1, 0, false},
    };
    for (const auto& c : cases) {
        // A fresh fixture starts with an empty running list, so the one game scanned below is a
        // change in each case.
        DetectorFixture f;
        auto overlay = std::make_shared<CountingOverlay>();
        // Starts as false so that the scan has to set it. It is set wherever an overlay is
        // managed, even a stopped one or one without a window.
        overlay->target_stale = false;
        overlay->overlay_window = c.window;
        overlay->events_thread_id = c.thread;
        overlay->stopped = c.stopped;
        overlay->wake_pending = c.pending;
        overlay->post_succeeds = !c.post_fails;
        if (c.registered) f.shell.states().manage(std::static_pointer_cast<OverlayLink>(overlay));
        f.source->set_listing({scripted_process(kAlpha, 10)});
        ASSERT_TRUE(scan_running_games(f.state));
        EXPECT_EQ(overlay->target_stale.load(), c.registered) << c.label;
        EXPECT_EQ(overlay->hides.load(), c.hides) << c.label;
        EXPECT_EQ(overlay->posts.load(), c.posts) << c.label;
        EXPECT_EQ(overlay->wake_pending.load(), c.pending_after) << c.label;
    }
}

TEST(DetectorScanOverlay, ACurrentGameChangeAloneDoesNotDisturbTheOverlay) {
    DetectorFixture f;
    auto overlay = std::make_shared<CountingOverlay>();
    overlay->overlay_window = 3;
    overlay->events_thread_id = 7;
    f.shell.states().manage(std::static_pointer_cast<OverlayLink>(overlay));
    f.source->set_listing({scripted_process(kAlpha, 10)});
    ASSERT_TRUE(scan_running_games(f.state));
    ASSERT_TRUE(f.current());
    // Otherwise the pending mark would already hold back a second post, whatever the code under
    // test did.
    overlay->wake_pending = false;

    // Pausing takes the game out of the current place but not out of the running list, and only a
    // change of that list concerns the overlay. The counts stay at the one hide and one post of
    // the first scan.
    f.state.configuration.pausedCatalogIds = {"alpha"};
    apply_running_games(f.state);
    EXPECT_FALSE(f.current());
    EXPECT_EQ(overlay->hides.load(), 1);
    EXPECT_EQ(overlay->posts.load(), 1);
}

TEST(DetectorScanOverlay, AStateWithoutAShellRunsWithoutTheOverlay) {
    DetectorFixture f;
    // Without a shell there is no place to look up an overlay, and the scan must do the rest of
    // its work all the same.
    f.state.app = nullptr;
    f.source->set_listing({scripted_process(kAlpha, 10)});
    EXPECT_TRUE(scan_running_games(f.state));
    EXPECT_EQ(f.running(), (Running{{"catalog:alpha", 10}}));
}

}  // namespace
}  // namespace quorvalen::game_activity
