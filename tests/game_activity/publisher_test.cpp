#include "game_activity/publisher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>
#include <variant>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/loopback_https.hpp"

namespace quorvalen::game_activity {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeHttpClient;
using testing::status;

// Steps a scenario takes. A session's token is its label and its publisher id "p" + label.
struct Set {
    std::optional<std::string> label;  // none: sign-out
};
struct SetTwice {
    std::string first, second;  // both drawn before the publisher reads either
};
struct RefusedSet {};           // a change the full channel refused: only the generation rises
struct Now {};
struct Wait {
    int ms;
};
struct Play {
    std::optional<CurrentGame> game;
};
struct Answer {
    std::vector<std::optional<HttpResponse>> answers;
};
using Step = std::variant<Set, SetTwice, RefusedSet, Now, Wait, Play, Answer>;

const CurrentGame kG1{"manual:1", "X", 5};
const CurrentGame kG1Renamed{"manual:1", "Y", 5};
const CurrentGame kG1Restarted{"manual:1", "X", 9};
const CurrentGame kG2{"catalog:chess:00000000000000aa", "Chess", 5};

// Runs the publisher on its own thread against a FakeClock and a FakeHttpClient. The log holds,
// in the order they happened: "reply <label>" for each answered session change, "<token>: clear"
// or "<token>: <gameId>@<startedAt> <name>" for each publication, and "+<ms>ms" for each advance.
class PublisherRun {
public:
    PublisherRun() {
        auto channel = bounded_channel<PublisherMessage>(kPublisherChannelCapacity, clock);
        sender.emplace(std::move(channel.sender));
        http.on_record([this](const testing::RecordedRequest& request) { record(request); });
        thread = std::async(std::launch::async, [this, receiver = std::move(channel.receiver)]() mutable {
            run_game_activity_publisher(std::move(receiver), current_game, stop_flag, session_generation,
                                        cancel_flag, http, *clock);
        });
        EXPECT_TRUE(clock->await_parked(1));
    }

    ~PublisherRun() {
        if (!thread.valid()) return;
        stop_flag->raised = true;
        cancel_flag->raise();
        sender.reset();
        http.release();
        thread.wait();
    }

    void take(const Step& step) {
        std::visit([this](const auto& s) { act(s); }, step);
        collect_replies();
    }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return log_;
    }

    // Waits at most 10 s of real time for the publisher thread to end.
    bool ended() { return thread.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

    PublisherReply& send_session(const std::string& label, std::uint64_t generation) {
        PublicationSession session{label, "p" + label, generation};
        auto& reply = add_reply(label);
        EXPECT_TRUE(sender->try_send(PublisherMessage{PublisherMessage::SetSession{reply.sender(), session, generation}}));
        return reply;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeHttpClient http;
    std::shared_ptr<SharedCurrentGame> current_game = std::make_shared<SharedCurrentGame>();
    std::shared_ptr<ServiceStopFlag> stop_flag = std::make_shared<ServiceStopFlag>();
    std::shared_ptr<SessionGenerationCell> session_generation = std::make_shared<SessionGenerationCell>();
    std::shared_ptr<RequestCancelFlag> cancel_flag = std::make_shared<RequestCancelFlag>();
    std::optional<PublisherSender> sender;

private:
    std::uint64_t draw_generation() { return session_generation->value.fetch_add(1) + 1; }

    PublisherReply& add_reply(const std::string& label) {
        std::lock_guard lock(mutex);
        replies_.push_back({label, std::make_unique<PublisherReply>(), false});
        return *replies_.back().slot;
    }

    void act(const Set& s) {
        const auto generation = draw_generation();
        if (s.label) {
            send_session(*s.label, generation);
        } else {
            auto& reply = add_reply("-");
            EXPECT_TRUE(sender->try_send(
                PublisherMessage{PublisherMessage::SetSession{reply.sender(), std::nullopt, generation}}));
        }
        EXPECT_TRUE(clock->await_parked(1));
    }
    void act(const SetTwice& s) {
        const auto first = draw_generation();
        const auto second = draw_generation();
        send_session(s.first, first);
        send_session(s.second, second);
        EXPECT_TRUE(clock->await_parked(1));
    }
    void act(const RefusedSet&) { draw_generation(); }
    void act(const Now&) {
        EXPECT_TRUE(sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}));
        EXPECT_TRUE(clock->await_parked(1));
    }
    void act(const Wait& w) {
        {
            std::lock_guard lock(mutex);
            log_.push_back("+" + std::to_string(w.ms) + "ms");
        }
        clock->advance(milliseconds(w.ms));
        EXPECT_TRUE(clock->await_parked(1));
    }
    void act(const Play& p) {
        std::lock_guard lock(current_game->mutex);
        current_game->game = p.game;
    }
    void act(const Answer& a) { http.script(a.answers); }

    // Runs on the publisher thread for each request: replies sent before it come first in the log.
    void record(const testing::RecordedRequest& request) {
        collect_replies();
        std::string line = request.token.value_or("(no token)") + ": ";
        const auto body = Json::parse(request.body);
        if (request.kind != HttpRequestKind::PublishCurrent) line += "wrong kind ";
        if (body.at("publisherId") != "p" + request.token.value_or("")) line += "wrong publisher ";
        const auto& game = body.at("game");
        line += game.is_null() ? "clear"
                               : game.at("gameId").get<std::string>() + "@" + game.at("startedAt").dump() + " " +
                                     game.at("name").get<std::string>();
        std::lock_guard lock(mutex);
        log_.push_back(std::move(line));
    }

    void collect_replies() {
        std::lock_guard lock(mutex);
        for (auto& reply : replies_) {
            if (reply.seen) continue;
            auto value = reply.slot->wait_for(milliseconds(0));
            if (!value) continue;
            reply.seen = true;
            const bool ok = *value && **value == Json{{"ok", true}};
            log_.push_back("reply " + reply.label + (ok ? "" : " (not ok)"));
        }
    }

    struct PendingReply {
        std::string label;
        std::unique_ptr<PublisherReply> slot;
        bool seen = false;
    };
    std::mutex mutex;
    std::vector<std::string> log_;
    std::vector<PendingReply> replies_;
    std::future<void> thread;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
};

std::vector<Scenario> scenarios() {
    const std::string g1 = "manual:1@5 X";
    return {
        {"without a session nothing is ever sent",
         {Wait{15000}, Now{}, Play{kG1}, Now{}, Wait{15000}},
         {"+15000ms", "+15000ms"}},
        {"a session with nothing running: reply, two clearing publications, then one per heartbeat",
         {Set{"A"}, Wait{14999}, Wait{1}, Wait{15000}},
         {"reply A", "A: clear", "A: clear", "+14999ms", "+1ms", "A: clear", "+15000ms", "A: clear"}},
        {"a session replacing a held one clears the old first and answers before the new one publishes",
         {Play{kG1}, Set{"A"}, Set{"B"}},
         {"reply A", "A: clear", "A: " + g1, "A: clear", "reply B", "B: clear", "B: " + g1}},
        {"of two queued session changes the first is stale, answered and without effect",
         {Play{kG1}, SetTwice{"A", "B"}},
         {"reply A", "reply B", "B: clear", "B: " + g1}},
        {"sign-out clears once under the held session, then nothing",
         {Play{kG1}, Set{"A"}, Set{std::nullopt}, Wait{15000}, Now{}},
         {"reply A", "A: clear", "A: " + g1, "A: clear", "reply -", "+15000ms"}},
        {"a changed name is published on the next heartbeat without clearing",
         {Play{kG1}, Set{"A"}, Play{kG1Renamed}, Wait{15000}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "A: manual:1@5 Y"}},
        {"the same game started again is cleared, then published with its new start",
         {Play{kG1}, Set{"A"}, Play{kG1Restarted}, Wait{15000}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "A: clear", "A: manual:1@9 X"}},
        {"another game is cleared, then published",
         {Play{kG1}, Set{"A"}, Play{kG2}, Now{}},
         {"reply A", "A: clear", "A: " + g1, "A: clear", "A: catalog:chess:00000000000000aa@5 Chess"}},
        {"a game that ended is followed by a clearing publication on every heartbeat",
         {Play{kG1}, Set{"A"}, Play{std::nullopt}, Wait{15000}, Wait{15000}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "A: clear", "+15000ms", "A: clear"}},
        {"publish-now sends at once under a session",
         {Play{kG1}, Set{"A"}, Now{}},
         {"reply A", "A: clear", "A: " + g1, "A: " + g1}},
        {"403 to the game drops the session until the next one",
         {Play{kG1}, Answer{{status(204), status(403)}}, Set{"A"}, Now{}, Wait{15000}, Set{"B"}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "reply B", "B: clear", "B: " + g1}},
        {"401 to the first clearing publication drops the session",
         {Play{kG1}, Answer{{status(401)}}, Set{"A"}, Wait{15000}},
         {"reply A", "A: clear", "+15000ms"}},
        {"500 to the game is tried again after 15 s, not sooner",
         {Play{kG1}, Answer{{status(204), status(500)}}, Set{"A"}, Wait{14999}, Wait{1}},
         {"reply A", "A: clear", "A: " + g1, "+14999ms", "+1ms", "A: " + g1}},
        {"no result and a redirect count as failures alike",
         {Play{kG1}, Answer{{status(204), std::nullopt, status(302)}}, Set{"A"}, Wait{15000}, Wait{15000}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "A: " + g1, "+15000ms", "A: " + g1}},
        {"a failed first clearing publication is tried again before the game",
         {Play{kG1}, Answer{{status(500)}}, Set{"A"}, Wait{14999}, Wait{1}},
         {"reply A", "A: clear", "+14999ms", "+1ms", "A: clear", "A: " + g1}},
        {"a session change the channel refused makes the held session stale: one clearing, then nothing",
         {Play{kG1}, Set{"A"}, RefusedSet{}, Wait{15000}, Wait{15000}},
         {"reply A", "A: clear", "A: " + g1, "+15000ms", "A: clear", "+15000ms"}},
    };
}

TEST(Publisher, ScenariosSendTheExpectedPublicationsAndReplies) {
    for (const auto& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        PublisherRun run;
        for (const auto& step : scenario.steps) run.take(step);
        EXPECT_EQ(run.log(), scenario.log);
    }
}

TEST(Publisher, EndsAtItsNextTurnWhenTheStopMetAFullChannel) {
    PublisherRun run;
    run.http.hold_next();
    run.take(Play{kG1});
    ASSERT_TRUE(run.sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}));  // no session: no request
    ASSERT_TRUE(run.clock->await_parked(1));
    const auto generation = run.session_generation->value.fetch_add(1) + 1;
    run.send_session("A", generation);
    ASSERT_TRUE(run.http.await_held());  // the first clearing publication of A

    // The service stop while the publisher is busy: 32 messages queued, Stop refused.
    const auto queued_generation = run.session_generation->value.fetch_add(1) + 1;
    auto& queued_reply = run.send_session("B", queued_generation);
    for (std::size_t i = 1; i < kPublisherChannelCapacity; ++i) {
        ASSERT_TRUE(run.sender->try_send(PublisherMessage{PublisherMessage::PublishNow{}}));
    }
    run.stop_flag->raised = true;
    run.cancel_flag->raise();
    auto refused = run.sender->try_send(PublisherMessage{PublisherMessage::Stop{}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Full);

    run.http.release();
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.log(), (std::vector<std::string>{"reply A", "A: clear"}));
    EXPECT_EQ(run.http.requests().size(), 1u);
    EXPECT_FALSE(queued_reply.wait().has_value());  // dropped with the publisher's channel end
}

TEST(Publisher, SendsNothingOnTheWayOutOnceTheStopRaisedTheCancelFlag) {
    PublisherRun run;
    run.take(Play{kG1});
    run.take(Set{"A"});
    const auto before = run.http.requests().size();
    run.stop_flag->raised = true;
    run.cancel_flag->raise();
    ASSERT_TRUE(run.sender->try_send(PublisherMessage{PublisherMessage::Stop{}}));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.http.requests().size(), before);
}

TEST(Publisher, ClearsUnderTheHeldSessionWhenEverySenderIsGone) {
    PublisherRun run;
    run.take(Play{kG1});
    run.take(Set{"A"});
    run.sender.reset();
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.log(), (std::vector<std::string>{"reply A", "A: clear", "A: manual:1@5 X", "A: clear"}));
}

TEST(Publisher, StopFlagEndsTheLoopAtTheNextWakeWithoutAStopMessage) {
    PublisherRun run;
    run.stop_flag->raised = true;
    run.clock->advance(kPublisherHeartbeat);
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(run.http.requests().empty());
}

struct BodyCase {
    std::optional<CurrentGame> game;
    std::string body;
};

TEST(Publisher, PublicationBodiesAreCompactWithKeysInByteOrder) {
    const PublicationSession session{"t0k3n", "p1", 1};
    const BodyCase cases[] = {
        {CurrentGame{"manual:1", "X", 5}, R"({"game":{"gameId":"manual:1","name":"X","startedAt":5},"publisherId":"p1"})"},
        {std::nullopt, R"({"game":null,"publisherId":"p1"})"},
        {CurrentGame{"manual:2", "a\"b\\c\xE2\x80\xA8" "d", 18446744073709551615ULL},
         "{\"game\":{\"gameId\":\"manual:2\",\"name\":\"a\\\"b\\\\c\xE2\x80\xA8"
         "d\",\"startedAt\":18446744073709551615},\"publisherId\":\"p1\"}"},
    };
    for (const auto& c : cases) {
        FakeHttpClient http;
        http.script({status(204)});
        RequestCancelFlag cancel;
        EXPECT_EQ(build_publication(session, c.game, cancel, http), 204u);
        const auto requests = http.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, HttpRequestKind::PublishCurrent);
        EXPECT_EQ(requests[0].token, "t0k3n");
        EXPECT_EQ(requests[0].body, c.body);
    }
}

TEST(Publisher, PublicationGivesNothingWithoutAResultOrABodyAndAnyStatusOtherwise) {
    const PublicationSession session{"t", "p1", 1};
    RequestCancelFlag cancel;
    FakeHttpClient http;
    http.script({status(500), std::nullopt});
    EXPECT_EQ(build_publication(session, std::nullopt, cancel, http), 500u);
    EXPECT_EQ(build_publication(session, std::nullopt, cancel, http), std::nullopt);
    EXPECT_EQ(build_publication(session, CurrentGame{"manual:1", "bad \xFF", 1}, cancel, http), std::nullopt);
    cancel.raise();
    EXPECT_EQ(build_publication(session, std::nullopt, cancel, http), std::nullopt);
    EXPECT_EQ(http.requests().size(), 2u);
}

TEST(Publisher, PublicationGoesOutAsOnePutOverTheProgramsHttpsClient) {
    testing::LoopbackHttps https;
    testing::TlsTestServer server(https.identity, testing::answer_with(testing::http_response(204)));
    const auto client = make_https_client(https.settings_for(server.port()));
    RequestCancelFlag cancel;
    EXPECT_EQ(build_publication(PublicationSession{"t0k3n", "p1", 1}, kG1, cancel, *client), 204u);
    server.stop();
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    const std::string body = R"({"game":{"gameId":"manual:1","name":"X","startedAt":5},"publisherId":"p1"})";
    EXPECT_TRUE(request.starts_with("PUT /api/game-activity/current HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nAuthorization: Bearer t0k3n\r\n"), std::string::npos);
    EXPECT_TRUE(request.ends_with("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
}

TEST(Publisher, SessionStreamFormLeavesTheTokenOut) {
    std::ostringstream out;
    out << PublicationSession{"secret-token-value", "p1", 3};
    EXPECT_EQ(out.str().find("secret-token-value"), std::string::npos);
    EXPECT_NE(out.str().find("p1"), std::string::npos);
}

}  // namespace
}  // namespace quorvalen::game_activity
