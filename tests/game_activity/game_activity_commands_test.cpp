/*
 * Checks the command layer on its own: a test starts a command on a CommandBench, takes the
 * message it queued for the detector, the catalog worker or the publisher, inspects it and sends
 * the reply in the worker's place. A started call that waits for a worker stays open until its
 * reply is sent or dropped, so the message must be taken and answered before the answer is
 * awaited. Refusals are checked by their sentence and, in many tests, by what did not happen: no
 * queued message and no change to the shared cells. Those cells are running_watch and
 * session_generation, which commands use to outdate work queued earlier.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/dispatch_command.hpp"
#include "command_test_support.hpp"
#include "game_activity/catalog_validation.hpp"
#include "game_activity/command_texts.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "game_activity/worker_texts.hpp"
#include "shell/ipc/command_args.hpp"

namespace quorvalen::game_activity {
namespace {

using namespace game_activity::testing;

// Its content does not matter: the commands pass a worker's reply through unchanged, so the tests
// only compare it with what comes back.
const nlohmann::json kSnapshot = {{"nativeRevision", 1}};

// The frame shared by all argument errors; the cause is the part that differs from case to case.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

// The command and the key appear twice, once in the frame and once in the cause: "invalid args
// `name` for command `c`: command c missing required key name".
std::string missing(std::string_view key, std::string_view command) {
    return invalid_args(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

// The payload stays text because the spelling of a number decides its JSON type: 1, 1.0 and -0
// would be hard to tell apart once written as C++ values.
struct ArgumentCase {
    std::string command;
    std::string payload;  // JSON text, as the page sends it
    std::string error;    // empty: accepted and sent
};

TEST(GameActivityCommandArguments, EachCommandReadsItsArgumentsInTableOrderAndTheFirstBadOneDecides) {
    const std::string reg = "game_activity_register";
    const std::string u32 = "an unsigned 32-bit integer";
    // Only a plain non-negative integer passes as a process id. 1.0 and 1e3 parse as
    // floating-point numbers although their values are whole, and -0 parses as a signed integer
    // and is refused, while 0 is accepted. The limit is 4294967295, so 4294967296 is one too many.
    // Where two arguments are bad, the first in table order is reported: a string processId wins
    // over an absent name, and an absent catalogId over a wrong shareEnabled. A null token counts
    // as given, so publisherId is what is missing there. Commands without arguments accept an
    // array or a bare string.
    const std::vector<ArgumentCase> cases = {
        {reg, R"({"processId":"123","processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid type: a string, expected " + u32)},
        {reg, R"({"processId":-1,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid value: integer -1, expected " + u32)},
        {reg, R"({"processId":-0,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid value: integer 0, expected " + u32)},
        {reg, R"({"processId":1.5,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid type: a floating-point number, expected " + u32)},
        {reg, R"({"processId":1.0,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid type: a floating-point number, expected " + u32)},
        {reg, R"({"processId":1e3,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid type: a floating-point number, expected " + u32)},
        {reg, R"({"processId":4294967296,"processKey":"k","name":"n"})",
         invalid_args("processId", reg, "invalid value: integer 4294967296, expected " + u32)},
        {reg, R"({"processKey":"k","name":"n"})", missing("processId", reg)},
        {reg, R"({"processId":"1","processKey":"k"})",
         invalid_args("processId", reg, "invalid type: a string, expected " + u32)},
        {reg, R"({"processId":1,"processKey":"k"})", missing("name", reg)},
        {reg, R"({"processId":0,"processKey":"k","name":"n"})", ""},
        {reg, R"({"processId":4294967295,"processKey":"k","name":"n"})", ""},
        {"game_activity_update", R"({"gameId":"manual:1","name":"n","shareEnabled":"true"})",
         invalid_args("shareEnabled", "game_activity_update", "invalid type: a string, expected a boolean")},
        {"game_activity_update", R"({"gameId":"manual:1","name":"n","shareEnabled":1})",
         invalid_args("shareEnabled", "game_activity_update", "invalid type: an integer, expected a boolean")},
        {"game_activity_update", R"({"gameId":"manual:1","name":"n","shareEnabled":null})",
         invalid_args("shareEnabled", "game_activity_update", "invalid type: null, expected a boolean")},
        {"game_activity_update", R"({"gameId":"manual:1","name":"n"})", missing("shareEnabled", "game_activity_update")},
        {"game_activity_set_catalog_sharing", R"({"shareEnabled":"false"})",
         missing("catalogId", "game_activity_set_catalog_sharing")},
        {"game_activity_set_catalog_sharing", R"({"catalogId":"x","shareEnabled":"false"})",
         invalid_args("shareEnabled", "game_activity_set_catalog_sharing", "invalid type: a string, expected a boolean")},
        {"game_activity_remove", R"({"gameId":5})",
         invalid_args("gameId", "game_activity_remove", "invalid type: an integer, expected a string")},
        {"game_activity_set_detection", R"({"enabled":"true"})",
         invalid_args("enabled", "game_activity_set_detection", "invalid type: a string, expected a boolean")},
        {"game_activity_set_running_watch", R"({"enabled":"true"})",
         invalid_args("enabled", "game_activity_set_running_watch", "invalid type: a string, expected a boolean")},
        {"game_activity_apply_catalog", R"({})", missing("catalogJson", "game_activity_apply_catalog")},
        {"game_activity_set_session", R"({"token":5,"publisherId":"p"})",
         invalid_args("token", "game_activity_set_session", "invalid type: an integer, expected a string")},
        {"game_activity_set_session", R"({"token":null})", missing("publisherId", "game_activity_set_session")},
        {"game_activity_snapshot", R"([1,2])", ""},
        {"game_activity_running", R"("anything")", ""},
    };
    for (const auto& c : cases) {
        // A new bench for each case keeps one case's queued messages and cell values from hiding a
        // failure in the next.
        CommandBench bench;
        const auto watch_before = bench.state->running_watch->value.load();
        auto call = bench.start(c.command, Json::parse(c.payload));
        // An accepted call is still waiting at this point. Its request has to be taken and
        // answered here, or answer_of() would have nothing to return.
        if (c.error.empty()) {
            auto request = bench.take_request();
            ASSERT_TRUE(request) << c.command << " " << c.payload;
            // The accepted cases also include snapshot and running, which carry no process id to
            // compare.
            if (auto* reg_request = std::get_if<GameActivityRequest::Register>(&request->request.kind)) {
                // The expected id is read as 64 bits, so an id cut short on the way would not
                // match at the upper limit.
                EXPECT_EQ(reg_request->processId, Json::parse(c.payload)["processId"].get<std::uint64_t>());
            }
            request->reply.send(kSnapshot);
            EXPECT_TRUE(answer_of(call)) << c.command << " " << c.payload;
            continue;
        }
        EXPECT_EQ(error_of(answer_of(call)), c.error) << c.payload;
        // A refused call must leave no trace: nothing for the detector, nothing for the publisher
        // and an unchanged watch cell. The last matters for set_running_watch, which can change
        // the cell without help from the detector.
        EXPECT_FALSE(bench.queued_request()) << c.payload;
        // A deadline at the start of time has always passed, so this looks into the queue without
        // waiting.
        EXPECT_FALSE(bench.publisher.receiver.recv_until(SteadyTime::min())) << c.payload;
        EXPECT_EQ(bench.state->running_watch->value.load(), watch_before) << c.payload;
    }
}

// A bytes payload has no keys to look up, even when its bytes spell a JSON object as here. The
// command fails at the first argument it reads, which is why the expected key is the first in each
// command's order.
TEST(GameActivityCommandArguments, ARawBytesPayloadNamesTheFirstKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game_activity_register", "processId"},       {"game_activity_update", "gameId"},
        {"game_activity_set_catalog_sharing", "catalogId"}, {"game_activity_set_session", "token"},
        {"game_activity_apply_catalog", "catalogJson"},  {"game_activity_set_running_watch", "enabled"},
    };
    for (const auto& [command, key] : cases) {
        CommandBench bench;
        const auto reply = bench.ipc.call("main", trusted_page(), command, RawBytes{"{}"});
        EXPECT_EQ(error_of(reply), invalid_args(key, command,
                                                "command " + command + " expected a value for key " + key +
                                                    " but the IPC call used a bytes payload"));
    }
}

TEST(GameActivityCommandRequests, TextsAndFlagsReachTheDetectorByteForByte) {
    CommandBench bench;
    // The blanks, the tab and the capital letter are there to be kept: the command layer neither
    // trims nor folds. Trimming a name is left to the detector, which also compares ids exactly.
    auto update = bench.start("game_activity_update", {{"gameId", " Manual:1 "}, {"name", "  \tGame "}, {"shareEnabled", false}});
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    const auto& sent = std::get<GameActivityRequest::Update>(request->request.kind);
    EXPECT_EQ(sent.gameId, " Manual:1 ");
    EXPECT_EQ(sent.name, "  \tGame ");
    EXPECT_FALSE(sent.shareEnabled);
    request->reply.send(kSnapshot);
    EXPECT_EQ(json_of(answer_of(update)), Json(kSnapshot));

    // An empty catalog id is passed on as well; whether it names a game is for the detector to
    // say.
    auto sharing = bench.start("game_activity_set_catalog_sharing", {{"catalogId", ""}, {"shareEnabled", true}});
    request = bench.take_request();
    ASSERT_TRUE(request);
    const auto& share = std::get<GameActivityRequest::SetCatalogSharing>(request->request.kind);
    EXPECT_EQ(share.catalogId, "");
    EXPECT_TRUE(share.shareEnabled);
    // A worker's error sentence travels back as unchanged as its snapshot does.
    request->reply.send(fail("This supported game is no longer in the catalog. Catalog updates arrive automatically; "
                             "select a current entry."));
    EXPECT_EQ(error_of(answer_of(sharing)),
              "This supported game is no longer in the catalog. Catalog updates arrive automatically; select a "
              "current entry.");

    // Only the flag that was sent is of interest here, so the call is neither answered nor
    // awaited.
    auto detection = bench.start("game_activity_set_detection", {{"enabled", true}});
    request = bench.take_request();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::get<GameActivityRequest::SetDetection>(request->request.kind).enabled);
}

// --- running watch ---

struct WatchCase {
    std::string name;
    // The lowest bit is the watch itself and the rest a generation counted in steps of two: 4 is
    // generation 4 with the watch off, 5 the same generation with it on.
    std::uint64_t cell;
    bool enabled;
    // The value once the request has been queued but not yet served, so it shows only what the
    // command did by itself.
    std::uint64_t cell_after;
    // The generation without the watch bit, so a cell of 5 is sent as 4.
    std::uint64_t generation_sent;
};

TEST(GameActivityCommandRunningWatch, TheCellAndTheGenerationSent) {
    // Disabling acts on the cell at once: it clears the bit and adds two, so 5 and 4 both become
    // 6. It steps even when the watch is already off, which outdates an enabling request still in
    // the queue. Enabling leaves the cell alone and sends the generation it saw, 4 in both cases,
    // for the detector to compare before it sets the bit.
    const std::vector<WatchCase> cases = {
        {"off while on", 5, false, 6, 6},
        {"off while off", 4, false, 6, 6},
        {"on while off: the detector sets the bit", 4, true, 4, 4},
        {"on while on", 5, true, 5, 4},
    };
    for (const auto& c : cases) {
        CommandBench bench;
        bench.state->running_watch->value = c.cell;
        auto call = bench.start("game_activity_set_running_watch", {{"enabled", c.enabled}});
        auto request = bench.take_request();
        ASSERT_TRUE(request) << c.name;
        const auto& sent = std::get<GameActivityRequest::SetRunningWatch>(request->request.kind);
        EXPECT_EQ(sent.enabled, c.enabled) << c.name;
        EXPECT_EQ(sent.generation, c.generation_sent) << c.name;
        EXPECT_EQ(bench.state->running_watch->value.load(), c.cell_after) << c.name;
        // The cell is read before this reply, so the values above cannot be the result of a
        // finished command.
        request->reply.send(kSnapshot);
        EXPECT_TRUE(answer_of(call)) << c.name;
    }
}

TEST(GameActivityCommandRunningWatch, AnEnablingCallCarriesTheGenerationSeenAtDispatchNotOneAPageLoadMadeAfter) {
    CommandBench bench;
    bench.state->running_watch->value = 4;
    // The page load of main comes right after the dispatcher returned, before the task may run.
    IpcCaller caller(bench.shell, {}, [&](Shell& app, Invocation& invocation) {
        // The step is made on the dispatching thread directly after dispatch_command returns. A
        // generation read later, inside the task, could come out as 6, while one read during
        // dispatch is 4 on every run.
        const bool handled = dispatch_command(app, invocation);
        apply_generation_step(*bench.state->running_watch);
        return handled;
    });
    // Goes through the local caller and not bench.ipc, because only this one has the page load
    // built into its dispatch.
    auto call = caller.start("main", trusted_page(), "game_activity_set_running_watch", Json{{"enabled", true}});
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    // The detector compares 4 with the cell's 6 and answers that the view was closed.
    EXPECT_EQ(std::get<GameActivityRequest::SetRunningWatch>(request->request.kind).generation, 4u);
    EXPECT_EQ(bench.state->running_watch->value.load(), 6u);
}

TEST(GameActivityCommandRunningWatch, ADisablingCallRefusedAsBusyStillLeavesTheWatchOff) {
    CommandBench bench;
    bench.state->running_watch->value = 5;
    // The slots outlive the loop, so the requests that fill the queue keep a live receiver for
    // their replies while the tested call runs.
    std::vector<GameActivityReplySlot> others(kDetectorChannelCapacity);
    for (auto& slot : others) {
        // Exactly as many requests as the channel holds, each of which must fit; the next one is
        // then certain to be turned away.
        ASSERT_TRUE(bench.state->detector_sender.try_send(
            DetectorMessage{slot.sender(), GameActivityRequest{GameActivityRequest::Snapshot{}}}));
    }
    EXPECT_EQ(error_of(bench.call("game_activity_set_running_watch", {{"enabled", false}})), kBusyText);
    // From 5 to 6 although the request never reached the queue: switching off does not depend on
    // the detector, so a busy service cannot keep the watch running.
    EXPECT_EQ(bench.state->running_watch->value.load(), 6u);
}

TEST(GameActivityCommandRunningWatch, AnUntrustedDisablingCallLeavesTheCellAlone) {
    CommandBench bench;
    bench.state->running_watch->value = 5;
    // The caller check refuses this address, and it comes before the step of the cell. Otherwise a
    // foreign page could close the view of the trusted one, and the cell would read 6 below.
    const auto reply = bench.ipc.call("main", "https://user:pw@app.quorvalen-regional.example/",
                                      "game_activity_set_running_watch", Json{{"enabled", false}});
    EXPECT_EQ(error_of(reply), kUntrustedCallerText);
    EXPECT_EQ(bench.state->running_watch->value.load(), 5u);
}

// --- catalog ---

std::string escaped_text_of_bytes(std::size_t two_byte_letters, std::size_t extra_ascii) {
    std::string text = R"({"catalogJson":")";
    // The doubled backslash puts the escape itself into the JSON text, six characters for each
    // letter. Parsing turns it into one letter of two UTF-8 bytes.
    for (std::size_t i = 0; i < two_byte_letters; ++i) text += "\\u00e9";
    text += std::string(extra_ascii, 'a');
    return text + "\"}";
}

TEST(GameActivityCommandCatalog, TheSizeBoundCountsDecodedBytes) {
    CommandBench bench;
    // 131,072 letters of two bytes each, written as six-character escapes in the message.
    auto at_bound = bench.start("game_activity_apply_catalog", Json::parse(escaped_text_of_bytes(131072, 0)));
    auto request = bench.take_request();
    ASSERT_TRUE(request);
    // 131,072 times 2 is 262,144 bytes, exactly the bound, and accepted. Counted as written in the
    // message it would be 786,432 characters and far over.
    EXPECT_EQ(std::get<GameActivityRequest::ApplyCatalog>(request->request.kind).catalogJson.size(), 262144u);
    request->reply.send(kSnapshot);
    EXPECT_TRUE(answer_of(at_bound));

    // One more ASCII letter makes 262,145 bytes. The command refuses this itself, so nothing
    // reaches the detector's queue.
    const auto over = bench.call("game_activity_apply_catalog", Json::parse(escaped_text_of_bytes(131072, 1)));
    EXPECT_EQ(error_of(over), kCatalogSizeText);
    EXPECT_FALSE(bench.queued_request());
}

TEST(GameActivityCommandCatalog, AnUntrustedCallerWithAnOversizedCatalogGetsTheGuardSentence) {
    CommandBench bench;
    // 300,000 blanks exceed the bound too, so both refusals would fit. The guard sentence shows
    // that the caller is checked first, and a foreign page learns nothing about the limits.
    const auto reply = bench.ipc.call("main", "https://user@app.quorvalen-regional.example/",
                                      "game_activity_apply_catalog", Json{{"catalogJson", std::string(300000, ' ')}});
    EXPECT_EQ(error_of(reply), kUntrustedCallerText);
}

TEST(GameActivityCommandCatalog, EmptyOrNonJsonTextsGoToTheDetectorUnchanged) {
    // Size is all the command checks. Whether the text is a usable catalog is decided by the
    // detector, so even an empty text must arrive as it was sent.
    for (const std::string text : {"", "not json"}) {
        CommandBench bench;
        auto call = bench.start("game_activity_apply_catalog", {{"catalogJson", text}});
        auto request = bench.take_request();
        ASSERT_TRUE(request);
        EXPECT_EQ(std::get<GameActivityRequest::ApplyCatalog>(request->request.kind).catalogJson, text);
        request->reply.send(fail(kCatalogInvalidText));
        EXPECT_EQ(error_of(answer_of(call)), kCatalogInvalidText);
    }
}

TEST(GameActivityCommandCatalog, TheFirstSyncDownloadsTheSecondWaitsInTheSlotTheThirdIsRefused) {
    CommandBench bench;
    auto first = bench.start("game_activity_sync_catalog");
    // Taking the request empties the slot, which is the state in which a worker is busy with a
    // download and one more request may wait.
    auto first_request = bench.take_sync_request();
    ASSERT_TRUE(first_request);  // the worker took it and downloads
    auto second = bench.start("game_activity_sync_catalog");
    // Taken out only to be sure that the second call's task has got as far as queueing; without
    // this the third call could win the slot.
    auto in_slot = bench.take_sync_request();
    ASSERT_TRUE(in_slot);
    // Put back, so it is known to wait in the slot when the third call comes.
    ASSERT_TRUE(bench.state->catalog_sender.try_send(std::move(*in_slot)));
    // The slot holds a single request, so the third call is refused at once and does not wait for
    // the first two.
    EXPECT_EQ(error_of(bench.call("game_activity_sync_catalog")), kSyncPendingText);
    auto second_request = bench.catalog.receiver.recv_until(SteadyTime::min());
    ASSERT_TRUE(second_request);
    first_request->reply.send(kSnapshot);
    EXPECT_EQ(json_of(answer_of(first)), Json(kSnapshot));
    // Each sync has its own reply: finishing the first must not complete the second, which is
    // answered separately below, here with a failure.
    EXPECT_FALSE(answered_now(second));
    second_request->reply.send(fail(kCatalogSupersededText));
    EXPECT_EQ(error_of(answer_of(second)), kCatalogSupersededText);
}

TEST(GameActivityCommandCatalog, ASyncWhoseWorkerEndedOrDroppedItGetsTheRestartSentence) {
    CommandBench bench;
    auto waiting = bench.start("game_activity_sync_catalog");
    auto request = bench.take_sync_request();
    ASSERT_TRUE(request);
    { auto dropped = std::move(*request); }
    // The request was destroyed with its reply unused. That ends the wait, so a call cannot hang
    // on a worker that dropped it.
    EXPECT_EQ(error_of(answer_of(waiting)), kWorkerGoneText);
    { auto gone = std::move(bench.catalog.receiver); }
    // Here the receiving end itself is gone, so the request cannot be handed over at all. The page
    // gets the same sentence in both situations.
    EXPECT_EQ(error_of(bench.call("game_activity_sync_catalog")), kWorkerGoneText);
}

// --- session and publication ---

struct SessionCase {
    std::string name;
    // Held as JSON so that it goes into the arguments exactly as a page would send it.
    Json token;
    std::string publisher_id;
    bool valid;
};

TEST(GameActivityCommandSession, TokenAndPublisherIdBounds) {
    // A token has 1 to 8192 bytes, each a visible ASCII character: '~' is the highest accepted,
    // 0x7F directly above it is refused, and so are blanks, control characters and letters beyond
    // ASCII. A publisher id has 1 to 96 characters; letters, digits and - . : _ pass, a slash or a
    // space does not. Both lengths are tested at the limit and one above it.
    const std::vector<SessionCase> cases = {
        {"8192 visible bytes", std::string(8192, '~'), "p", true},
        {"8193 bytes", std::string(8193, 'a'), "p", false},
        {"empty token", "", "p", false},
        {"a space", "a b", "p", false},
        {"a tab", "a\tb", "p", false},
        {"a line break", "a\nb", "p", false},
        {"0x7F", std::string("a\x7f"), "p", false},
        {"beyond ASCII", "caf\u00e9", "p", false},
        {"every visible byte", "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", "p", true},
        {"96-byte id", "t", std::string(96, 'x'), true},
        {"97-byte id", "t", std::string(97, 'x'), false},
        {"empty id", "t", "", false},
        {"id with a slash", "t", "a/b", false},
        {"id with a space", "t", "a b", false},
        {"id of every allowed kind", "t", "aZ09-.:_", true},
    };
    for (const auto& c : cases) {
        CommandBench bench;
        // The watch starts switched on, so the checks of 5 below prove that neither a refused nor
        // an accepted sign-in touches it.
        bench.state->running_watch->value = 5;
        auto call = bench.start("game_activity_set_session", {{"token", c.token}, {"publisherId", c.publisher_id}});
        if (!c.valid) {
            EXPECT_EQ(error_of(answer_of(call)), kSessionInvalidText) << c.name;
            // Refused arguments must not draw a generation, because a higher one would outdate the
            // session already in use.
            EXPECT_EQ(bench.state->session_generation->value.load(), 0u) << c.name;
            EXPECT_FALSE(bench.publisher.receiver.recv_until(SteadyTime::min())) << c.name;
            EXPECT_EQ(bench.state->running_watch->value.load(), 5u) << c.name;
            continue;
        }
        auto message = bench.take_publisher_message();
        ASSERT_TRUE(message) << c.name;
        auto& set = std::get<PublisherMessage::SetSession>(message->kind);
        ASSERT_TRUE(set.session) << c.name;
        // Compared without printing: a failing test must not show the token.
        EXPECT_TRUE(set.session->token == c.token.get<std::string>()) << c.name;
        EXPECT_EQ(set.session->publisherId, c.publisher_id) << c.name;
        // The cell starts at 0 and the call draws 1. The number is carried both by the session and
        // by the message around it, since a sign-out has no session to carry it.
        EXPECT_EQ(set.session->generation, 1u) << c.name;
        EXPECT_EQ(set.generation, 1u) << c.name;
        set.reply.send(Json{{"ok", true}});
        EXPECT_EQ(json_of(answer_of(call)), Json({{"ok", true}})) << c.name;
        EXPECT_EQ(bench.state->running_watch->value.load(), 5u) << c.name;
    }
}

TEST(GameActivityCommandSession, SignOutTurnsTheWatchOffAndSendsNoSession) {
    // A null token and an absent one both mean signing out. The second id contains a slash and
    // would be refused beside a token; without a token it is not checked.
    for (const Json& args : {Json{{"token", nullptr}, {"publisherId", ""}}, Json{{"publisherId", "not checked/"}}}) {
        CommandBench bench;
        bench.state->running_watch->value = 5;
        auto call = bench.start("game_activity_set_session", args);
        auto message = bench.take_publisher_message();
        ASSERT_TRUE(message);
        // Read before the publisher's reply is sent, so the step from 5 to 6 is the command's own
        // work and does not wait for the publisher.
        EXPECT_EQ(bench.state->running_watch->value.load(), 6u);
        auto& set = std::get<PublisherMessage::SetSession>(message->kind);
        EXPECT_FALSE(set.session);
        // A sign-out draws a generation like a sign-in does, so that it outdates a session change
        // queued before it.
        EXPECT_EQ(set.generation, 1u);
        set.reply.send(Json{{"ok", true}});
        EXPECT_EQ(json_of(answer_of(call)), Json({{"ok", true}}));
    }
}

TEST(GameActivityCommandSession, ABusyPublisherStillRaisesTheGenerationAndASignOutStillClosesTheWatch) {
    CommandBench bench;
    bench.state->running_watch->value = 4;
    // Fills the publisher's queue to its capacity with messages nobody takes, so the commands
    // below find no room.
    for (std::size_t i = 0; i < kPublisherChannelCapacity; ++i) {
        ASSERT_TRUE(bench.state->publisher_sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}));
    }
    EXPECT_EQ(error_of(bench.call("game_activity_set_session", {{"token", "t"}, {"publisherId", "p"}})), kBusyText);
    // The generation is drawn before the message is queued and is not given back when queueing
    // fails: 0 to 1 for the sign-in, then 1 to 2 for the sign-out.
    EXPECT_EQ(bench.state->session_generation->value.load(), 1u);
    EXPECT_EQ(error_of(bench.call("game_activity_set_session", {{"token", nullptr}, {"publisherId", "p"}})), kBusyText);
    EXPECT_EQ(bench.state->session_generation->value.load(), 2u);
    // From 4 to 6: the sign-out steps the watch even though its message was refused, while the
    // sign-in before it did not.
    EXPECT_EQ(bench.state->running_watch->value.load(), 6u);
    // The same full queue, but publishing has a busy sentence of its own.
    EXPECT_EQ(error_of(bench.call("game_activity_publish_current")), kPublishBusyText);
}

TEST(GameActivityCommandSession, TwoSessionsInARowEachCarryTheirOwnGenerationAndEachIsAnswered) {
    CommandBench bench;
    auto a = bench.start("game_activity_set_session", {{"token", "a"}, {"publisherId", "pa"}});
    auto first = bench.take_publisher_message();
    // Started only after A's message has been taken, so the order of the two dispatches, and with
    // it of their generations, is fixed.
    auto b = bench.start("game_activity_set_session", {{"token", "b"}, {"publisherId", "pb"}});
    auto second = bench.take_publisher_message();
    ASSERT_TRUE(first && second);
    auto& set_a = std::get<PublisherMessage::SetSession>(first->kind);
    auto& set_b = std::get<PublisherMessage::SetSession>(second->kind);
    // Each message keeps the number drawn at its own dispatch, 1 and 2, while the cell ends at 2.
    // Only B's matches it.
    EXPECT_EQ(set_a.generation, 1u);
    EXPECT_EQ(set_b.generation, 2u);
    EXPECT_EQ(bench.state->session_generation->value.load(), 2u);
    // The publisher drops A unapplied (its generation is no longer the cell's) and acknowledges both.
    set_a.reply.send(Json{{"ok", true}});
    set_b.reply.send(Json{{"ok", true}});
    EXPECT_EQ(json_of(answer_of(a)), Json({{"ok", true}}));
    EXPECT_EQ(json_of(answer_of(b)), Json({{"ok", true}}));
}

TEST(GameActivityCommandSession, NavigatingAwayWhileTheSessionWaitsGivesTheGuardSentence) {
    CommandBench bench;
    auto call = bench.start("game_activity_set_session", {{"token", "t"}, {"publisherId", "p"}});
    auto message = bench.take_publisher_message();
    ASSERT_TRUE(message);
    // The call passed its caller check before queueing, and the page changes while it waits. The
    // publisher's success is then withheld, since the answer would go to a page that may not have
    // it.
    bench.show_in_main("https://app.quorvalen.example/");
    std::get<PublisherMessage::SetSession>(message->kind).reply.send(Json{{"ok", true}});
    EXPECT_EQ(error_of(answer_of(call)), kUntrustedCallerText);
}

TEST(GameActivityCommandSession, APublisherThatEndsWithoutAnsweringGivesTheRestartSentence) {
    CommandBench bench;
    auto call = bench.start("game_activity_set_session", {{"token", "t"}, {"publisherId", "p"}});
    // The message taken here is a temporary and dies at the end of the statement with its reply
    // unused, just as if the publisher had ended in the middle of its work.
    ASSERT_TRUE(bench.take_publisher_message());
    EXPECT_EQ(error_of(answer_of(call)), kWorkerGoneText);
}

TEST(GameActivityCommandPublish, PublishCurrentIsAnsweredAtOnceAfterQueueingAndRefusedAfterStop) {
    CommandBench bench;
    // Nobody takes the message before the answer comes, so success means queued, not published.
    EXPECT_EQ(json_of(bench.call("game_activity_publish_current")), Json({{"ok", true}}));
    // The answer comes after the queueing, so a look without waiting is enough to find the
    // message.
    auto message = bench.publisher.receiver.recv_until(SteadyTime::min());
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<PublisherMessage::PublishNow>(message->kind));

    // The channel still has room and a receiver, so it is the flag alone that refuses the call,
    // and nothing may be queued after it is raised.
    bench.state->stop_flag->raised = true;
    EXPECT_EQ(error_of(bench.call("game_activity_publish_current")), kWorkerStoppedText);
    EXPECT_FALSE(bench.publisher.receiver.recv_until(SteadyTime::min()));
}

TEST(GameActivityCommandPublish, WithoutAPublisherBothPublisherCommandsSaySoAndAGonePublisherIsToldAsGone) {
    CommandBench bench;
    { auto gone = std::move(bench.publisher.receiver); }
    EXPECT_EQ(error_of(bench.call("game_activity_publish_current")), kWorkerGoneText);
    // No sender at all means that there never was a publisher to reach, which has its own
    // sentence, apart from that of a publisher that has ended.
    bench.state->publisher_sender.reset();
    EXPECT_EQ(error_of(bench.call("game_activity_publish_current")), kPublisherMissingText);
    EXPECT_EQ(error_of(bench.call("game_activity_set_session", {{"token", "t"}, {"publisherId", "p"}})),
              kPublisherMissingText);
    // The check for a publisher comes before the generation is drawn, so the cell stays at 0. A
    // publisher that is merely busy does let it rise.
    EXPECT_EQ(bench.state->session_generation->value.load(), 0u);
}

// The test shell's UI-thread queue is never drained here: every answer comes without it.
TEST(GameActivityCommandThreads, EachOfTheTwelveAnswersWithoutTheUiThread) {
    // One valid call for each command, so that none is refused for its arguments before it reaches
    // a worker.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"game_activity_snapshot", Json::object()},
        {"game_activity_running", Json::object()},
        {"game_activity_set_detection", {{"enabled", true}}},
        {"game_activity_register", {{"processId", 1u}, {"processKey", "k"}, {"name", "n"}}},
        {"game_activity_update", {{"gameId", "g"}, {"name", "n"}, {"shareEnabled", true}}},
        {"game_activity_remove", {{"gameId", "g"}}},
        {"game_activity_set_catalog_sharing", {{"catalogId", "c"}, {"shareEnabled", true}}},
        {"game_activity_apply_catalog", {{"catalogJson", "{}"}}},
        {"game_activity_set_running_watch", {{"enabled", true}}},
        {"game_activity_sync_catalog", Json::object()},
        {"game_activity_set_session", {{"token", "t"}, {"publisherId", "p"}}},
        {"game_activity_publish_current", Json::object()},
    };
    // One bench serves all the calls, so that its deliveries can be counted at the end.
    CommandBench bench;
    bench.shell.begin_exit();  // the UI thread refuses all work from now on
    // The test plays whichever worker the command waits for: the catalog worker for a sync, the
    // publisher for a session, and the detector for the others except publish_current, which is
    // answered without a reply.
    for (const auto& [command, args] : calls) {
        auto call = bench.start(command, args);
        if (command == "game_activity_sync_catalog") {
            auto request = bench.take_sync_request();
            ASSERT_TRUE(request);
            request->reply.send(kSnapshot);
        } else if (command == "game_activity_set_session") {
            auto message = bench.take_publisher_message();
            ASSERT_TRUE(message);
            std::get<PublisherMessage::SetSession>(message->kind).reply.send(Json{{"ok", true}});
        } else if (command != "game_activity_publish_current") {
            auto request = bench.take_request();
            ASSERT_TRUE(request) << command;
            request->reply.send(kSnapshot);
        }
        EXPECT_TRUE(answer_of(call)) << command;
    }
    // No work was left for the UI thread, and the number of deliveries equals the number of calls,
    // so no answer was lost or sent twice.
    EXPECT_EQ(bench.shell.run_pending(), 0u);
    EXPECT_EQ(bench.ipc.deliveries(), calls.size());
}

}  // namespace
}  // namespace quorvalen::game_activity
