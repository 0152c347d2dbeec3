/*
 * Sends the game activity commands through a test shell to the running service and checks each
 * JSON answer or error sentence, in places also the saved games file and the atomics in
 * GameActivityState. ServiceBench starts the service with a scripted process table, a still clock
 * and a fake HTTP client, and stops it when the test ends. Tests that need a fixed interleaving
 * hold one side: GatedProcessSource holds the detector in a scan, the HTTP fake holds a
 * publication, and FirstTaskGate holds a command task at its caller check. A held side must be let
 * go before an answer that depends on it is awaited.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>

#include "app/dispatch_command.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/scripted_process_source.hpp"
#include "game_activity/game_activity_service.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "game_activity/worker_texts.hpp"
#include "command_test_support.hpp"
#include "game_activity/registered_games_files_test_support.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::game_activity {
namespace {

using quorvalen::testing::scripted_process;
using quorvalen::testing::ScriptedProcessSource;

using testing::answer_of;
using testing::error_of;

// The scripted table, whose listings can be held at a gate: the detector then stays inside the
// scan of the request it serves until the test opens the gate.
class GatedProcessSource final : public ProcessSource {
public:
    // Filled by the bench before the service starts. The gate's mutex does not cover it.
    ScriptedProcessSource table;

    // Clearing entered_ makes the next await_entered() wait for a listing that arrives after this
    // closing, not one remembered from an earlier round.
    void close_gate() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        entered_ = false;
    }
    // The test and the detector wait on the same condition variable, so notify_all is used and
    // each waiter checks its own condition again.
    void open_gate() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    // True once a listing waits at the closed gate.
    bool await_entered() {
        // Gives up after ten seconds and returns false, so a listing that never comes fails the
        // test instead of hanging it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }

    // Lookups of a single process pass even while the gate is closed; only listings are held.
    std::optional<InspectedProcess> inspect_process(std::uint32_t process_id) const override {
        return table.inspect_process(process_id);
    }
    // The stop flag is ignored: a listing held at the gate goes on only after open_gate(),
    // whatever the service wants. Whoever stops the service must therefore open the gate first.
    Result<std::vector<InspectedProcess>> list_running_applications_until(const std::atomic<bool>&) const override {
        std::unique_lock lock(mutex_);
        if (closed_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !closed_; });
        }
        // The lock guards only the gate's flags, so it is given up before the table is read and
        // the test can work the gate meanwhile.
        lock.unlock();
        return table.list_running_applications();
    }

private:
    // The process source interface is const, yet a listing has to lock, notify and record its
    // arrival, hence the mutable members.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool closed_ = false;
    mutable bool entered_ = false;
};

// The program's own service on a test shell: real detector, catalog worker and publisher, a
// scripted process table, no network, and a clock that never moves on its own.
struct ServiceBench : testing::TrustedPageShell {
    std::shared_ptr<quorvalen::testing::FakeClock> clock = std::make_shared<quorvalen::testing::FakeClock>();
    std::shared_ptr<GatedProcessSource> processes = std::make_shared<GatedProcessSource>();
    std::shared_ptr<quorvalen::testing::FakeHttpClient> http = std::make_shared<quorvalen::testing::FakeHttpClient>();
    std::shared_ptr<GameActivityState> state;

    // The listing goes into the table before the service starts, so the first scan already finds
    // it.
    explicit ServiceBench(std::vector<InspectedProcess> listing = {}) {
        processes->table.set_listing(std::move(listing));
        GameActivityServiceDeps deps;
        deps.http = http;
        deps.processes = processes;
        deps.clock = clock;
        auto started = start_game_activity_service(shell, std::move(deps));
        EXPECT_TRUE(started) << started.error();
        state = *started;
        shell.states().manage(state);
        open_main();
        // Hands the bench to the test only once three waiters are parked on the fake clock, so the
        // first command does not race with the startup. It comes last because the service and the
        // main window must exist by then.
        EXPECT_TRUE(clock->await_parked(3));
    }
    // The order matters: a test that left early through a failed ASSERT may have the detector held
    // at the gate, and it could not finish for the stop while the gate is closed.
    ~ServiceBench() {
        processes->open_gate();
        stop_game_activity_service(*state);
    }

    Result<Json> call(std::string_view command, Json args = Json::object()) { return call_json(command, std::move(args)); }
    // Reads the file in the bench's directory, not a command's reply, so a test can tell what was
    // really written.
    nlohmann::json saved_registered_games() const { return testing::saved_registered_games(dir.path()); }
};


TEST(GameActivityCommandService, RunningListsEveryAcceptedProcessInNameThenIdOrder) {
    // The listing is deliberately out of order and holds a.exe twice, with ids 9 and 2, so both
    // the name order and the id tie-break are visible.
    ServiceBench bench({scripted_process("/g/ab.exe", 7), scripted_process("/g/a.exe", 9), scripted_process("/g/B.exe", 3),
                        scripted_process("/g/a.exe", 2), scripted_process("/g/GAME.EXE", 5),
                        scripted_process("/g/.exe", 6)});
    const auto running = bench.call("game_activity_running");
    ASSERT_TRUE(running) << running.error();
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<std::uint64_t> ids;
    for (const auto& entry : (*running)["processes"]) {
        seen.emplace_back(entry["executableName"], entry["name"]);
        ids.push_back(entry["processId"]);
        // Only the length of the key is fixed here. A caller gets it from this reply and hands it
        // back unchanged when it registers the process.
        EXPECT_EQ(entry["processKey"].get<std::string>().size(), 16u);
    }
    // Names sort by byte value: '.' before 'B' and 'G', capitals before small letters, and a.exe
    // before ab.exe because '.' is below 'b'. The two a.exe entries follow their ids, 2 then 9.
    // The display name loses only a lower-case ".exe": GAME.EXE stays whole, and ".exe" becomes an
    // empty name but is still listed.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {".exe", ""}, {"B.exe", "B"}, {"GAME.EXE", "GAME.EXE"}, {"a.exe", "a"}, {"a.exe", "a"}, {"ab.exe", "ab"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{6, 3, 5, 2, 9, 7}));
}

TEST(GameActivityCommandService, RegisteringTheSameApplicationTwiceSavesItOnceThenRefuses) {
    ServiceBench bench({scripted_process("/home/u/tools/Editor.exe", 40)});
    const auto running = bench.call("game_activity_running");
    ASSERT_TRUE(running) << running.error();
    const auto& process = (*running)["processes"][0];
    // Id and key are taken from the running list, as a page would do. The blanks around the name
    // are there to show that it is stored trimmed.
    const Json args = {{"processId", process["processId"]}, {"processKey", process["processKey"]}, {"name", "  My Editor "}};
    const auto first = bench.call("game_activity_register", args);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ((*first)["registeredGames"].size(), 1u);
    EXPECT_EQ((*first)["registeredGames"][0]["id"], "manual:1");
    EXPECT_EQ((*first)["registeredGames"][0]["name"], "My Editor");
    // The same arguments are refused the second time, and the file checked next still holds a
    // single game.
    EXPECT_EQ(error_of(bench.call("game_activity_register", args)), "This executable is already in Registered Games.");
    EXPECT_EQ(bench.saved_registered_games()["games"].size(), 1u);

    // Ids are compared exactly: MANUAL:1 does not find manual:1, and the entry is still there for
    // the removal that follows.
    EXPECT_EQ(error_of(bench.call("game_activity_remove", {{"gameId", "MANUAL:1"}})),
              "This registered game no longer exists. Select a current Registered Games entry.");
    const auto removed = bench.call("game_activity_remove", {{"gameId", "manual:1"}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ((*removed)["registeredGames"], Json::array());
}

TEST(GameActivityCommandService, CatalogEntriesArePausedNotRemovedAndUnknownIdsAreNamedAsGone) {
    // No register call is made in this test: the entry in the snapshot comes from matching this
    // process against the catalog.
    ServiceBench bench({scripted_process("/home/u/games/Counter-Strike Global Offensive/game/bin/win64/cs2.exe", 4242)});
    const auto snapshot = bench.call("game_activity_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ((*snapshot)["registeredGames"].size(), 1u);
    const std::string entry_id = (*snapshot)["registeredGames"][0]["id"];

    EXPECT_EQ(error_of(bench.call("game_activity_remove", {{"gameId", entry_id}})),
              "Automatically recognized games cannot be removed. Pause sharing for this supported game instead.");
    // A registered entry's id and its catalog id are different things. The id that names the entry
    // for update and remove is unknown to the sharing command, which accepts "counter-strike-2"
    // below.
    EXPECT_EQ(error_of(bench.call("game_activity_set_catalog_sharing", {{"catalogId", entry_id}, {"shareEnabled", false}})),
              kCatalogGameGoneText);
    // Names are trimmed but ids are not, so one leading blank is enough to make the entry unknown.
    EXPECT_EQ(error_of(bench.call("game_activity_update", {{"gameId", " " + entry_id}, {"name", "X"}, {"shareEnabled", true}})),
              "This registered game no longer exists. Select a current Registered Games entry.");

    // Pausing keeps the entry in the list. It shows up both as shareEnabled false on the entry and
    // as the catalog id in pausedCatalogIds.
    const auto paused = bench.call("game_activity_set_catalog_sharing", {{"catalogId", "counter-strike-2"}, {"shareEnabled", false}});
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_EQ((*paused)["pausedCatalogIds"], Json::array({"counter-strike-2"}));
    EXPECT_EQ((*paused)["registeredGames"][0]["shareEnabled"], false);
    // Update reaches the same pause from the other side: shareEnabled true on the entry empties
    // pausedCatalogIds again, in the same step that renames it.
    const auto renamed = bench.call("game_activity_update", {{"gameId", entry_id}, {"name", " CS "}, {"shareEnabled", true}});
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ((*renamed)["registeredGames"][0]["name"], "CS");
    EXPECT_EQ((*renamed)["pausedCatalogIds"], Json::array());
}

TEST(GameActivityCommandService, NavigatingAwayWhileTheDetectorServesGivesTheGuardSentenceAndTheRegistrationIsSaved) {
    ServiceBench bench({scripted_process("/home/u/tools/Editor.exe", 40)});
    const auto running = bench.call("game_activity_running");
    ASSERT_TRUE(running) << running.error();
    const auto& process = (*running)["processes"][0];
    // Closed only after the running call above has been answered, since that call may itself need
    // a listing and would be stuck at the gate.
    bench.processes->close_gate();
    auto call = bench.start("game_activity_register",
                            {{"processId", process["processId"]}, {"processKey", process["processKey"]}, {"name", "Editor"}});
    ASSERT_TRUE(bench.processes->await_entered());
    // The request is already with the detector when the page changes, so the work is carried out
    // and only the answer is replaced by the guard sentence. The saved file below shows that the
    // registration is not rolled back.
    bench.show_in_main("https://app.quorvalen.example/");
    bench.processes->open_gate();
    EXPECT_EQ(error_of(answer_of(call)), kUntrustedCallerText);
    const auto saved = bench.saved_registered_games();
    ASSERT_TRUE(saved.is_object());
    ASSERT_EQ(saved["games"].size(), 1u);
    EXPECT_EQ(saved["games"][0]["id"], "manual:1");
}

TEST(GameActivityCommandService, TheWatchIsSetByTheDetectorAndItsReplyCarriesTheRunningProcesses) {
    ServiceBench bench({scripted_process("/g/a.exe", 2)});
    // The lowest bit of the cell says whether the watch is on, and the rest is a generation that
    // moves in steps of two. So 4 is off, enabling makes it 5, and disabling makes it 6: bit
    // cleared, generation moved on.
    bench.state->running_watch->value = 4;
    const auto on = bench.call("game_activity_set_running_watch", {{"enabled", true}});
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(bench.state->running_watch->value.load(), 5u);
    ASSERT_TRUE(on->contains("runningProcesses"));
    EXPECT_EQ((*on)["runningProcesses"].size(), 1u);
    const auto off = bench.call("game_activity_set_running_watch", {{"enabled", false}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(bench.state->running_watch->value.load(), 6u);
    EXPECT_FALSE(off->contains("runningProcesses"));
    const auto snapshot = bench.call("game_activity_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    // With the watch off, a plain snapshot leaves the key out altogether, so a page cannot mistake
    // it for an empty list.
    EXPECT_FALSE(snapshot->contains("runningProcesses"));
}

TEST(GameActivityCommandService, AnEnablingCallOvertakenByAPageLoadIsToldTheViewWasClosed) {
    ServiceBench bench({scripted_process("/g/a.exe", 2)});
    bench.state->running_watch->value = 4;
    // The page load of main comes after the dispatch, while the detector is still busy with an
    // earlier request, so the call's request waits in its queue.
    bench.processes->close_gate();
    // This request exists to occupy the detector. Waiting until it is at the gate guarantees that
    // the next one is queued behind it and not served at once.
    auto earlier = bench.start("game_activity_snapshot");
    ASSERT_TRUE(bench.processes->await_entered());
    auto overtaken = bench.start("game_activity_set_running_watch", {{"enabled", true}});
    // Takes the cell from 4 to 6, while the queued request still carries 4.
    apply_generation_step(*bench.state->running_watch);
    bench.processes->open_gate();
    EXPECT_TRUE(answer_of(earlier));
    const auto closed = answer_of(overtaken);
    // Sent before or after the load: refused either way, as its generation was read at dispatch.
    EXPECT_EQ(error_of(closed), kRunningViewClosedText);
    // Only the bit is checked: an outdated enabling request must not switch the watch on for the
    // page that was loaded after it.
    EXPECT_EQ(bench.state->running_watch->value.load() & kRunningWatchBit, 0u);
}

TEST(GameActivityCommandService, AnEmptyCatalogTextIsRefusedByTheDetectorAndBecomesTheCatalogError) {
    ServiceBench bench;
    // An empty text is within the size bound, so the command passes it on and the refusal comes
    // from the detector.
    EXPECT_EQ(error_of(bench.call("game_activity_apply_catalog", {{"catalogJson", ""}})),
              "The server game catalog is invalid; the previous catalog was kept.");
    const auto snapshot = bench.call("game_activity_snapshot");
    ASSERT_TRUE(snapshot) << snapshot.error();
    // The refusal is also remembered in the catalog status, so a later snapshot reports the same
    // sentence.
    EXPECT_EQ((*snapshot)["catalogStatus"]["error"], "The server game catalog is invalid; the previous catalog was kept.");
}

TEST(GameActivityCommandService, AfterTheStopEachKindOfCommandIsRefusedWithItsOwnSentence) {
    ServiceBench bench;
    EXPECT_EQ(bench.call("game_activity_publish_current"), Result<Json>(Json{{"ok", true}}));
    const auto signed_in = bench.call("game_activity_set_session", {{"token", "secret-token"}, {"publisherId", "p-1"}});
    EXPECT_EQ(signed_in, Result<Json>(Json{{"ok", true}}));
    // The bench's destructor stops the service once more, so stopping has to tolerate a second
    // call.
    stop_game_activity_service(*bench.state);
    EXPECT_EQ(error_of(bench.call("game_activity_publish_current")), "The game activity worker stopped.");
    EXPECT_EQ(error_of(bench.call("game_activity_snapshot")), "The game activity worker stopped.");
    // After the stop, a session change is answered as busy and a catalog sync as pending, unlike
    // the two commands above, which name the stopped worker.
    EXPECT_EQ(error_of(bench.call("game_activity_set_session", {{"token", nullptr}, {"publisherId", ""}})),
              "Game activity is busy. Try again shortly.");
    EXPECT_EQ(error_of(bench.call("game_activity_sync_catalog")),
              "A server catalog synchronization is already pending. Try again shortly.");
}

// Holds the first task that reads window main's address (as a command's caller check does) until
// the test lets it go; reads on the test's own thread, and every later one, pass. Its end lets go.
class FirstTaskGate {
public:
    explicit FirstTaskGate(quorvalen::testing::TestWindow& window) : window_(window) {
        // The hook owns a share of the state, so a task inside it never depends on the gate
        // object's lifetime. The thread id is taken here, so the gate must be created on the
        // test's own thread.
        window_.on_url_read([state = state_, test_thread = std::this_thread::get_id()] {
            if (std::this_thread::get_id() == test_thread) return;
            std::unique_lock lock(state->mutex);
            // held is never reset, which is what limits the gate to one task: a later reader finds
            // it set and passes, even while the first still waits.
            if (state->held) return;
            state->held = true;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    // A test that fails early may leave a task waiting, so it is released before the hook is
    // removed.
    ~FirstTaskGate() {
        release();
        window_.on_url_read({});
    }
    bool await_held() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->held; });
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
    };
    quorvalen::testing::TestWindow& window_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(GameActivityCommandService, OfTwoSessionsQueuedTogetherBothAreAcknowledgedAndOnlyTheLaterIsUsed) {
    ServiceBench bench;
    // The publisher's first publication under the first session waits at the gate, so the two
    // session changes after it are both queued when it goes on.
    bench.http->hold_next();
    ASSERT_TRUE(bench.call("game_activity_set_session", {{"token", "token-first"}, {"publisherId", "p-0"}}));
    ASSERT_TRUE(bench.http->await_held());
    std::promise<void> later_used;
    std::once_flag once;
    // The later token may appear in several requests, and setting a promise twice throws, hence
    // call_once.
    bench.http->on_record([&](const quorvalen::testing::RecordedRequest& request) {
        if (request.token && *request.token == "token-b") std::call_once(once, [&] { later_used.set_value(); });
    });
    // A's task is held at its caller check while B's runs to its end: the later call's task runs
    // first, and B's change must still win as the later one.
    auto& main = dynamic_cast<quorvalen::testing::TestWindow&>(*bench.shell.window("main"));
    FirstTaskGate gate(main);
    // The first session took generation 1, so A draws 2 and B draws 3, whichever task then runs
    // first.
    auto a = bench.start("game_activity_set_session", {{"token", "token-a"}, {"publisherId", "p-a"}});
    ASSERT_TRUE(gate.await_held());
    auto b = bench.start("game_activity_set_session", {{"token", "token-b"}, {"publisherId", "p-b"}});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bench.state->session_generation->value.load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    gate.release();
    // Both drew their generations at dispatch, A's first: B's is the cell's, and A's outdated.
    EXPECT_EQ(bench.state->session_generation->value.load(), 3u);
    // Only now does the publisher go on. A's change carries 2 against the cell's 3, so it is
    // acknowledged but not applied.
    bench.http->release();
    EXPECT_TRUE(answer_of(a));
    EXPECT_TRUE(answer_of(b));
    EXPECT_EQ(bench.state->session_generation->value.load(), 3u);
    // Waiting for a request with B's token gives the search below its meaning: before the
    // publisher has moved on, the absence of A's token would prove nothing.
    ASSERT_EQ(later_used.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    bool first_used_by_a = false;
    for (const auto& request : bench.http->requests()) first_used_by_a |= request.token && *request.token == "token-a";
    // Compared without printing: a failing test must not show a token.
    EXPECT_FALSE(first_used_by_a);
}

}  // namespace
}  // namespace quorvalen::game_activity
