/*
 * Follows a game activity command from the page to a worker's channel and back. No worker runs: a
 * test starts a call, takes its request from the bench's channel, then answers it, drops its reply
 * sender or leaves it waiting, and reads the outcome through answer_of, error_of and json_of. The
 * blocking call is used only where the command answers without a worker taking its message.
 * Elsewhere start comes first, because the test's own thread has to play the worker.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/dispatch_command.hpp"
#include "command_test_support.hpp"
#include "game_activity/command_texts.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "shell/ipc/access_authority.hpp"
#include "shell/ipc/command_args.hpp"

namespace quorvalen::game_activity {
namespace {

using namespace game_activity::testing;

// A reply reaches the page unchanged, so one number is enough to tell which reply a call received.
nlohmann::json snapshot_with(int marker) { return nlohmann::json{{"marker", marker}}; }

// Calls that passed the access check as the trusted page, but whose web view is not that page by
// the time the command looks: another window, or main showing another address.
struct UntrustedCase {
    // Only printed when an expectation fails; the label and the address are what the guard judges.
    std::string name;
    std::string label;
    std::string url;
};

TEST(CommandFrameGuard, AnUntrustedCallerGetsTheGuardSentenceAndNothingReachesTheDetector) {
    const std::vector<UntrustedCase> cases = {
        {"another window", "popup", trusted_page()},
        {"another host", "main", "https://app.quorvalen.example/"},
        {"another port", "main", "https://app.quorvalen-regional.example:8443/"},
        {"another scheme", "main", "http://app.quorvalen-regional.example/"},
        {"a user name", "main", "https://user@app.quorvalen-regional.example/"},
        {"a user name and password", "main", "https://user:pw@app.quorvalen-regional.example/"},
        {"no address", "main", ""},
    };
    for (const auto& c : cases) {
        CommandBench bench;
        // The popup really exists and shows the trusted page, so in the first case only its label
        // can be the reason for the refusal.
        bench.shell.add_window("popup", trusted_page());
        IpcCaller caller(bench.shell, {}, [&](Shell& app, Invocation& invocation) {
            // The hook runs after the access check and before the command. The call below is made
            // as main on the trusted page, and what the guard looks at changes only here.
            bench.show_in_main(c.url);
            invocation.caller.window_label = c.label;
            return dispatch_command(app, invocation);
        });
        const auto reply = caller.call("main", trusted_page(), "game_activity_snapshot");
        EXPECT_EQ(error_of(reply), kUntrustedCallerText) << c.name;
        // The call has already answered, so a request sent to the detector would be in the channel
        // by now and no wait is needed.
        EXPECT_FALSE(bench.queued_request()) << c.name;
    }
}

TEST(CommandFrameGuard, TheRegionalAppWithCredentialsPassesTheAccessCheckButNotTheGuard) {
    CommandBench bench;
    // No hook this time: the address carries the credentials from the start. Getting the guard's
    // sentence instead of the access table's text shows that the table let the call through.
    const auto reply = bench.ipc.call("main", "https://user:pw@app.quorvalen-regional.example/", "game_activity_running");
    EXPECT_EQ(error_of(reply), kUntrustedCallerText);
    EXPECT_FALSE(bench.queued_request());
}

TEST(CommandFrameAccess, ThePagesTheAccessTableRefusesNeverReachTheCommand) {
    CommandBench bench;
    const auto global = bench.ipc.call("main", quorvalen::testing::remote_page_url("main-app"), "game_activity_snapshot");
    EXPECT_EQ(error_of(global), "Command game_activity_snapshot not allowed by ACL");
    // The overlay shows the trusted page too, so it is refused for its window label and not for
    // its address.
    bench.shell.add_window("voice-overlay", trusted_page());
    const auto overlay = bench.ipc.call("voice-overlay", trusted_page(), "game_activity_snapshot");
    EXPECT_EQ(error_of(overlay), "Command game_activity_snapshot not allowed by ACL");
    EXPECT_FALSE(bench.queued_request());
}

TEST(CommandFrameSend, WithThirtyTwoQueuedTheNextCallIsBusyAtOnceAndQueuedAgainOnceOneIsTaken) {
    CommandBench bench;
    // Filled the way the catalog worker and other calls fill it: 32 messages whose replies the test holds.
    std::vector<GameActivityReplySlot> others(kDetectorChannelCapacity);
    for (auto& slot : others) {
        ASSERT_TRUE(bench.state->detector_sender.try_send(
            DetectorMessage{slot.sender(), GameActivityRequest{GameActivityRequest::Snapshot{}}}));
    }
    // Blocking is fine here: a full channel refuses the message at once, so the call never waits
    // for a reply.
    EXPECT_EQ(error_of(bench.call("game_activity_snapshot")), kBusyText);

    // Leaves 31 of 32 queued, which makes room for exactly the call started next.
    ASSERT_TRUE(bench.take_request());
    auto queued = bench.start("game_activity_running");
    // Takes the other 31 fillers (1 + 31 = 32). Messages come out in the order they were sent, so
    // the next one must be the new call's.
    for (std::size_t i = 1; i < kDetectorChannelCapacity; ++i) ASSERT_TRUE(bench.take_request());
    auto mine = bench.take_request();
    ASSERT_TRUE(mine);
    EXPECT_TRUE(std::holds_alternative<GameActivityRequest::Running>(mine->request.kind));
    // Taking a request answers nothing; the call waits until the reply is sent.
    EXPECT_FALSE(answered_now(queued));
    mine->reply.send(snapshot_with(2));
    EXPECT_EQ(json_of(answer_of(queued)), Json({{"marker", 2}}));
}

TEST(CommandFrameStop, TheStopFlagGivesTheStoppedSentenceAndSendsNothing) {
    CommandBench bench;
    // The channels stay open and empty, so the flag alone decides the answer.
    bench.state->stop_flag->raised = true;
    EXPECT_EQ(error_of(bench.call("game_activity_snapshot")), kWorkerStoppedText);
    EXPECT_FALSE(bench.queued_request());
}

TEST(CommandFrameStop, ADetectorGoneWithTheRequestQueuedGivesTheRestartSentence) {
    CommandBench bench;
    auto waiting = bench.start("game_activity_snapshot");
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    request.reset();  // the reply sender goes without a reply
    EXPECT_EQ(error_of(answer_of(waiting)), kWorkerGoneText);

    auto queued = bench.start("game_activity_running");
    // Taking the message first proves that the command has sent it and is now waiting for the
    // reply.
    auto message = bench.take_request();
    ASSERT_TRUE(message);
    // Back in the channel, so that it is queued when the detector's end goes.
    ASSERT_TRUE(bench.state->detector_sender.try_send(std::move(*message)));
    // Drops the moved-from message, so the one in the channel holds the only reply sender when the
    // receiver goes.
    message.reset();
    { auto gone = std::move(bench.detector.receiver); }
    EXPECT_EQ(error_of(answer_of(queued)), kWorkerGoneText);
    // A detector gone without the stop never answers again, and the page is told to restart.
    EXPECT_EQ(error_of(bench.call("game_activity_snapshot")), kWorkerGoneText);
}

// The publisher's and the catalog worker's channels alike: a worker that ended without the stop
// gets the restart sentence, not the busy one.
TEST(CommandFrameStop, EveryWorkerGoneWithoutTheStopGivesTheRestartSentence) {
    struct Case {
        const char* command;
        Json args;
        int worker;  // 0 detector, 1 publisher, 2 catalog
    };
    const std::vector<Case> cases = {
        {"game_activity_running", Json::object(), 0},
        {"game_activity_set_session", Json{{"token", "t"}, {"publisherId", "p"}}, 1},
        {"game_activity_publish_current", Json::object(), 1},
        {"game_activity_sync_catalog", Json::object(), 2},
    };
    for (const auto& c : cases) {
        CommandBench bench;
        // The receiver moves into a local that ends at the closing brace, which closes this one
        // channel and leaves the other two open. The stop flag stays down.
        if (c.worker == 0) { auto gone = std::move(bench.detector.receiver); }
        if (c.worker == 1) { auto gone = std::move(bench.publisher.receiver); }
        if (c.worker == 2) { auto gone = std::move(bench.catalog.receiver); }
        EXPECT_EQ(error_of(bench.call(c.command, c.args)), kWorkerGoneText) << c.command;
    }
}

TEST(CommandFrameGuard, NavigatingAwayDuringTheWaitGivesTheGuardSentenceWhileTheEffectStands) {
    CommandBench bench;
    auto waiting = bench.start("game_activity_remove", {{"gameId", "manual:1"}});
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    // The guard passed before the request was sent, so the detector already has the removal. The
    // address must change before the reply, because the command checks the page again once the
    // reply arrives.
    bench.show_in_main("https://app.quorvalen.example/");
    request->reply.send(snapshot_with(3));
    EXPECT_EQ(error_of(answer_of(waiting)), kUntrustedCallerText);
}

TEST(CommandFrameReply, TwoCallsEachGetTheirOwnReplyTheFirstQueuedFirstAnswered) {
    CommandBench bench;
    auto first = bench.start("game_activity_snapshot");
    // Taken before the second call starts, so which request belongs to which call is certain.
    auto first_request = bench.take_request();
    auto second = bench.start("game_activity_running");
    auto second_request = bench.take_request();
    ASSERT_TRUE(first_request && second_request);
    EXPECT_TRUE(std::holds_alternative<GameActivityRequest::Snapshot>(first_request->request.kind));
    EXPECT_TRUE(std::holds_alternative<GameActivityRequest::Running>(second_request->request.kind));
    first_request->reply.send(snapshot_with(1));
    EXPECT_EQ(json_of(answer_of(first)), Json({{"marker", 1}}));
    EXPECT_FALSE(answered_now(second));
    second_request->reply.send(fail("That process changed. Select a current running application."));
    EXPECT_EQ(error_of(answer_of(second)), "That process changed. Select a current running application.");
    EXPECT_EQ(bench.ipc.deliveries(), 2u);
}

TEST(CommandFrameReply, AnswersAreCompactJsonWithKeysInByteOrder) {
    CommandBench bench;
    auto waiting = bench.start("game_activity_snapshot");
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    // Byte order puts B (0x42) before a (0x61) and b (0x62), and in the inner object _ (0x5F)
    // before z (0x7A).
    request->reply.send(nlohmann::json{{"b", 1}, {"B", 2}, {"a", nlohmann::json{{"z", 0}, {"_", 1}}}});
    EXPECT_EQ(json_of(answer_of(waiting)).dump(), R"({"B":2,"a":{"_":1,"z":0},"b":1})");
}

TEST(CommandFrameState, AMissingStateIsTheShellsTextNamingStateAndTheCommand) {
    quorvalen::testing::TempDir dir;
    // CommandBench manages a state in its constructor, so the shell and the caller are built by
    // hand here.
    quorvalen::testing::TestShell shell(dir.path());
    IpcCaller ipc(shell);
    const auto reply = ipc.call("main", trusted_page(), "game_activity_set_running_watch", Json{{"enabled", true}});
    EXPECT_EQ(error_of(reply), state_missing_text("game_activity_set_running_watch"));
}

// The UI thread is whoever drains the test shell's queue; no test here ever does.
TEST(CommandFramePool, WithFortyCallsWaitingAnInlineCommandAndAPublishRequestStillAnswerAtOnce) {
    CommandBench bench;
    std::vector<std::future<Result<InvokeReply>>> waiting;
    for (int i = 0; i < 32; ++i) waiting.push_back(bench.start("game_activity_snapshot"));
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(bench.start("game_activity_set_session", {{"token", nullptr}, {"publisherId", ""}}));
    }
    // All 40 are taken by their workers, which hold them unanswered: each call holds a blocking wait.
    std::vector<DetectorMessage> held_requests;
    // The requests are kept because dropping one would drop its reply sender and end that call's
    // wait. Being declared after the bench and the futures, the held messages also go first at the
    // end, which releases the waits before the shell goes.
    for (int i = 0; i < 32; ++i) {
        auto request = bench.take_request();
        ASSERT_TRUE(request);
        held_requests.push_back(std::move(*request));
    }
    std::vector<PublisherMessage> held_messages;
    for (int i = 0; i < 8; ++i) {
        auto message = bench.take_publisher_message();
        ASSERT_TRUE(message);
        held_messages.push_back(std::move(*message));
    }
    const auto idle = bench.call("get_windows_idle_state");
    EXPECT_TRUE(idle) << error_of(idle);
    // Answers although nobody takes its message: this command only queues the request and does not
    // wait for the publisher.
    EXPECT_EQ(json_of(bench.call("game_activity_publish_current")), Json({{"ok", true}}));
    for (auto& call : waiting) EXPECT_FALSE(answered_now(call));
}

}  // namespace
}  // namespace quorvalen::game_activity
