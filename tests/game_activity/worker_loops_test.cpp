#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "game_activity/catalog_worker.hpp"
#include "game_activity/detector_loop.hpp"
#include "game_activity/worker_texts.hpp"

namespace quorvalen::game_activity {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeHttpClient;

constexpr auto kRealBound = std::chrono::seconds(10);

GameActivityRequest remove_request(std::string id) { return GameActivityRequest{GameActivityRequest::Remove{std::move(id)}}; }

// The detector loop on its own thread with scripted steps. The log holds "scan" for each periodic
// scan and the game id of each served Remove, in the order they ran; a step may move the clock to
// stand for the time it takes.
class DetectorLoopRun {
public:
    explicit DetectorLoopRun(milliseconds scan_takes = milliseconds(0)) {
        auto channel = bounded_channel<DetectorMessage>(kDetectorChannelCapacity, clock);
        sender.emplace(std::move(channel.sender));
        DetectorSteps steps;
        steps.periodic_scan = [this, scan_takes] {
            add("scan");
            clock->advance(scan_takes);
        };
        steps.serve = [this](GameActivityRequest request) -> GameActivityReply {
            const auto& remove = std::get<GameActivityRequest::Remove>(request.kind);
            add(remove.gameId);
            if (on_serve) on_serve(remove.gameId);
            clock->advance(serve_takes);
            return nlohmann::json{{"served", remove.gameId}};
        };
        thread = std::async(std::launch::async, [this, receiver = std::move(channel.receiver), steps]() mutable {
            run_detector_loop(std::move(receiver), stop_flag, std::move(steps), *clock);
        });
    }

    ~DetectorLoopRun() {
        stop_flag->raised = true;
        if (sender) sender->wake();
        thread.wait();
    }

    // Queues one request; its answer arrives in the returned slot.
    std::shared_ptr<GameActivityReplySlot> send(std::string id) {
        auto slot = std::make_shared<GameActivityReplySlot>();
        EXPECT_TRUE(sender->try_send(DetectorMessage{slot->sender(), remove_request(std::move(id))}));
        return slot;
    }

    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    bool ended() { return thread.wait_for(kRealBound) == std::future_status::ready; }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ServiceStopFlag> stop_flag = std::make_shared<ServiceStopFlag>();
    std::optional<DetectorSender> sender;
    milliseconds serve_takes{0};
    std::function<void(const std::string&)> on_serve;  // runs on the loop's thread while it serves
    std::future<void> thread;

private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
    }

    std::mutex mutex_;
    std::vector<std::string> log_;
};

using Log = std::vector<std::string>;

TEST(WorkerLoopsDetector, ScansAtOnceBeforeAnyRequest) {
    DetectorLoopRun run;
    ASSERT_TRUE(run.clock->await_parked(1));
    EXPECT_EQ(run.log(), Log{"scan"});
}

TEST(WorkerLoopsDetector, AnswersARequestAtOnceWithoutMovingTheNextScan) {
    DetectorLoopRun run(milliseconds(300));  // a scan takes 300 ms: the period counts from its end
    ASSERT_TRUE(run.clock->await_parked(1));
    run.clock->advance(milliseconds(1000));
    auto reply = run.send("manual:1");
    const auto answer = reply->wait_for(kRealBound);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, (nlohmann::json{{"served", "manual:1"}}));
    ASSERT_TRUE(run.clock->await_parked(1));

    run.clock->advance(milliseconds(3700));  // 5 s after the start of the scan: not yet due
    ASSERT_TRUE(run.clock->await_parked(1));
    EXPECT_EQ(run.log(), (Log{"scan", "manual:1"}));
    run.clock->advance(milliseconds(300));  // 5 s after its end
    ASSERT_TRUE(run.clock->await_parked(1));
    EXPECT_EQ(run.log(), (Log{"scan", "manual:1", "scan"}));
}

TEST(WorkerLoopsDetector, LetsADueScanInBetweenAStreamOfRequests) {
    DetectorLoopRun run;
    run.serve_takes = milliseconds(2000);
    ASSERT_TRUE(run.clock->await_parked(1));
    std::vector<std::shared_ptr<GameActivityReplySlot>> replies;
    // Queued at once, each taking 2 s: the third ends 6 s after the scan.
    EXPECT_TRUE(run.sender->try_send(DetectorMessage{GameActivityReplySlot().sender(), remove_request("a")}));
    for (const auto* id : {"b", "c", "d"}) replies.push_back(run.send(id));
    for (auto& reply : replies) ASSERT_TRUE(reply->wait_for(kRealBound));
    EXPECT_EQ(run.log(), (Log{"scan", "a", "b", "c", "scan", "d"}));
}

TEST(WorkerLoopsDetector, AStopDuringARequestAbandonsTheRequestsStillQueued) {
    DetectorLoopRun run;
    ASSERT_TRUE(run.clock->await_parked(1));
    std::shared_ptr<GameActivityReplySlot> queued;
    run.on_serve = [&](const std::string&) {
        queued = run.send("late");
        run.stop_flag->raised = true;
    };
    auto served = run.send("first");
    ASSERT_TRUE(run.ended());
    EXPECT_TRUE(served->wait_for(kRealBound));
    EXPECT_FALSE(queued->wait_for(kRealBound).has_value());
    EXPECT_EQ(run.log(), (Log{"scan", "first"}));
}

TEST(WorkerLoopsDetector, StopsAtOnceWhenWokenWithoutAFinalScan) {
    DetectorLoopRun run;
    ASSERT_TRUE(run.clock->await_parked(1));
    run.stop_flag->raised = true;
    run.sender->wake();
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.log(), Log{"scan"});
}

TEST(WorkerLoopsDetector, EndsWhenEverySenderIsGone) {
    DetectorLoopRun run;
    ASSERT_TRUE(run.clock->await_parked(1));
    run.sender.reset();
    ASSERT_TRUE(run.ended());
}

TEST(WorkerLoopsDetector, DropsAnAnswerNobodyWaitsForAndServesTheNext) {
    DetectorLoopRun run;
    ASSERT_TRUE(run.clock->await_parked(1));
    EXPECT_TRUE(run.sender->try_send(DetectorMessage{GameActivityReplySlot().sender(), remove_request("gone")}));
    auto reply = run.send("next");
    const auto answer = reply->wait_for(kRealBound);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(run.log(), (Log{"scan", "gone", "next"}));
}

// The catalog worker on its own thread, with the detector's channel in the test's hands.
class CatalogWorkerRun {
public:
    explicit CatalogWorkerRun(std::size_t detector_capacity = kDetectorChannelCapacity) {
        auto detector = bounded_channel<DetectorMessage>(detector_capacity, clock);
        auto catalog = bounded_channel<CatalogSyncRequest>(kCatalogChannelCapacity, clock);
        detector_receiver.emplace(std::move(detector.receiver));
        catalog_sender.emplace(std::move(catalog.sender));
        catalog_receiver.emplace(std::move(catalog.receiver));
        to_detector.emplace(std::move(detector.sender));
    }

    // Runs the worker; what it is to meet at once (scripts, a held download) is set up before.
    void start() {
        thread = std::async(std::launch::async, [this, receiver = std::move(*catalog_receiver),
                                                 sender = std::move(*to_detector)]() mutable {
            run_catalog_sync_worker(std::move(receiver), std::move(sender), stop_flag, catalog_generation,
                                    cancel_flag, http, *clock);
        });
        catalog_receiver.reset();
        to_detector.reset();
    }

    ~CatalogWorkerRun() {
        stop_flag->raised = true;
        cancel_flag->raise();
        http.release();
        if (catalog_sender) catalog_sender->wake();
        clock->advance(milliseconds(10));
        if (thread.valid()) thread.wait();
    }

    // The next message the worker handed to the detector.
    std::optional<DetectorMessage> next_message() {
        auto received = detector_receiver->recv_until(SteadyTime::max());
        if (!received) return std::nullopt;
        return std::move(*received);
    }

    std::shared_ptr<GameActivityReplySlot> sync() {
        auto slot = std::make_shared<GameActivityReplySlot>();
        EXPECT_TRUE(catalog_sender->try_send(CatalogSyncRequest{slot->sender()}));
        return slot;
    }

    bool ended() { return thread.wait_for(kRealBound) == std::future_status::ready; }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    FakeHttpClient http;
    std::shared_ptr<ServiceStopFlag> stop_flag = std::make_shared<ServiceStopFlag>();
    std::shared_ptr<CatalogGenerationCell> catalog_generation = std::make_shared<CatalogGenerationCell>();
    std::shared_ptr<RequestCancelFlag> cancel_flag = std::make_shared<RequestCancelFlag>();
    std::optional<DetectorReceiver> detector_receiver;
    std::optional<CatalogSender> catalog_sender;
    std::future<void> thread;

private:
    std::optional<CatalogReceiver> catalog_receiver;
    std::optional<DetectorSender> to_detector;
};

const GameActivityRequest::ServerCatalog& server_catalog(const DetectorMessage& message) {
    return std::get<GameActivityRequest::ServerCatalog>(message.request.kind);
}

TEST(WorkerLoopsCatalog, DownloadsAtOnceAndItsAnswerGoesNowhere) {
    CatalogWorkerRun run;
    run.http.answer_by_default(HttpResponse{200, "{\"doc\":1}"});
    run.catalog_generation->value = 7;
    run.start();
    auto message = run.next_message();
    ASSERT_TRUE(message);
    const auto& request = server_catalog(*message);
    EXPECT_EQ(request.generation, 7u);
    EXPECT_FALSE(request.failed);
    EXPECT_EQ(request.text, "{\"doc\":1}");
    EXPECT_TRUE(message->reply.send(nlohmann::json::object()));  // nobody waits: dropped
    const auto requests = run.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, HttpRequestKind::FetchCatalog);
    EXPECT_EQ(requests[0].token, std::nullopt);
    EXPECT_EQ(requests[0].body, "");
}

TEST(WorkerLoopsCatalog, AFailedDownloadCarriesTheSentence) {
    for (const auto& answer : {std::optional<HttpResponse>{}, std::optional<HttpResponse>{HttpResponse{404, "x"}}}) {
        CatalogWorkerRun run;
        run.http.answer_by_default(answer);
        run.start();
        auto message = run.next_message();
        ASSERT_TRUE(message);
        EXPECT_TRUE(server_catalog(*message).failed);
        EXPECT_EQ(server_catalog(*message).text, kCatalogSyncFailedText);
    }
}

TEST(WorkerLoopsCatalog, ARequestDuringTheStartUpDownloadWaitsAndASecondIsRefused) {
    CatalogWorkerRun run;
    run.http.hold_next();
    run.start();
    ASSERT_TRUE(run.http.await_held());
    auto first = run.sync();
    auto refused = run.catalog_sender->try_send(CatalogSyncRequest{GameActivityReplySlot().sender()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendError::Full);
    run.http.release();

    auto start_up = run.next_message();
    ASSERT_TRUE(start_up);
    auto answered = run.next_message();
    ASSERT_TRUE(answered);
    answered->reply.send(nlohmann::json{{"ok", 1}});
    const auto reply = first->wait_for(kRealBound);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, (nlohmann::json{{"ok", 1}}));
    EXPECT_EQ(run.http.requests().size(), 2u);
}

TEST(WorkerLoopsCatalog, StampsTheGenerationReadBeforeTheDownload) {
    CatalogWorkerRun run;
    run.http.hold_next();
    run.start();
    ASSERT_TRUE(run.http.await_held());
    run.catalog_generation->value = 4;  // a page catalog applied while the download runs
    run.http.release();
    auto message = run.next_message();
    ASSERT_TRUE(message);
    EXPECT_EQ(server_catalog(*message).generation, 0u);
}

TEST(WorkerLoopsCatalog, StopsWhileWaitingWithinATurn) {
    CatalogWorkerRun run;
    run.start();
    ASSERT_TRUE(run.next_message());
    ASSERT_TRUE(run.clock->await_parked(1));
    run.clock->advance(milliseconds(250));  // a turn ends with nothing: it waits again
    ASSERT_TRUE(run.clock->await_parked(1));
    run.stop_flag->raised = true;
    run.clock->advance(milliseconds(250));
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.http.requests().size(), 1u);
}

TEST(WorkerLoopsCatalog, AStopDuringTheDownloadSendsNothing) {
    CatalogWorkerRun run;
    run.http.hold_next();
    run.start();
    ASSERT_TRUE(run.http.await_held());
    run.stop_flag->raised = true;
    run.http.release();
    ASSERT_TRUE(run.ended());
    EXPECT_FALSE(run.detector_receiver->recv_until(SteadyTime()).has_value());
}

TEST(WorkerLoopsCatalog, RetriesAFullDetectorChannelEvery10msUntilTheStop) {
    CatalogWorkerRun run(1);  // a detector channel of one place, filled by one message
    run.start();
    auto first = run.next_message();  // the start-up download
    ASSERT_TRUE(first);
    ASSERT_TRUE(run.clock->await_parked(1));

    // Two requests: the first message takes the channel's place, the second retries.
    auto a = run.sync();
    ASSERT_TRUE(run.clock->await_parked(1));  // a's download done, sent; waiting again
    auto b = run.sync();
    ASSERT_TRUE(run.clock->await_parked(1));  // b's download done; the channel is full: pausing
    EXPECT_EQ(run.http.requests().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        run.clock->advance(milliseconds(10));
        ASSERT_TRUE(run.clock->await_parked(1));  // tried again, still full
    }
    auto taken = run.next_message();  // a's message; b's goes in at the next try
    ASSERT_TRUE(taken);
    run.clock->advance(milliseconds(10));
    auto retried = run.next_message();
    ASSERT_TRUE(retried);

    auto c = run.sync();
    ASSERT_TRUE(run.clock->await_parked(1));
    auto d = run.sync();
    ASSERT_TRUE(run.clock->await_parked(1));  // d's message waits for room
    run.stop_flag->raised = true;
    run.clock->advance(milliseconds(10));
    ASSERT_TRUE(run.ended());
    EXPECT_FALSE(d->wait_for(kRealBound).has_value());  // released unsent: its caller hears the worker stopped
}

TEST(WorkerLoopsCatalog, EndsWhenTheDetectorIsGoneOrNoSenderIsLeft) {
    {
        CatalogWorkerRun run;
        run.detector_receiver.reset();
        run.start();
        ASSERT_TRUE(run.ended());
    }
    {
        CatalogWorkerRun run;
        run.start();
        ASSERT_TRUE(run.next_message());
        run.catalog_sender.reset();
        ASSERT_TRUE(run.ended());
    }
}

}  // namespace
}  // namespace quorvalen::game_activity
