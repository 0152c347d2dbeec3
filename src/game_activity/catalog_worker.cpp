#include "game_activity/catalog_worker.hpp"

#include <optional>

#include "game_activity/worker_texts.hpp"

namespace quorvalen::game_activity {
namespace {

bool stopped(const ServiceStopFlag& flag) { return flag.raised.load(); }

// Waits in 250 ms turns for the next request; nothing when the worker is to end.
std::optional<CatalogSyncRequest> next_request(CatalogReceiver& receiver, const ServiceStopFlag& stop_flag,
                                               const WaitClock& clock) {
    while (!stopped(stop_flag)) {
        auto received = receiver.recv_until(clock.now() + kCatalogReceiveTurn);
        if (received) return std::move(*received);
        if (received.error() == RecvEnd::Closed) return std::nullopt;
    }
    return std::nullopt;
}

GameActivityRequest::ServerCatalog download(const CatalogGenerationCell& catalog_generation,
                                            const RequestCancelFlag& cancel_flag, HttpClient& http) {
    GameActivityRequest::ServerCatalog result;
    // Read before the download, so that a catalog the page pushes meanwhile supersedes it.
    result.generation = catalog_generation.value.load();
    auto response = http.request(HttpRequestKind::FetchCatalog, std::nullopt, {}, &cancel_flag);
    if (response && response->status == 200) {
        result.text = std::move(response->body);
    } else {
        result.failed = true;
        result.text = kCatalogSyncFailedText;
    }
    return result;
}

// False when the worker is to end: the stop flag went up or the detector is gone.
bool hand_to_detector(DetectorSender& detector, DetectorMessage message, const ServiceStopFlag& stop_flag,
                      WaitClock& clock) {
    for (;;) {
        if (stopped(stop_flag)) return false;
        auto sent = detector.try_send(std::move(message));
        if (sent) return true;
        if (sent.error().reason == SendError::Closed) return false;
        message = std::move(sent.error().item);
        clock.sleep_for(kDetectorFullRetry);
    }
}

}  // namespace

void run_catalog_sync_worker(CatalogReceiver receiver, DetectorSender detector,
                             std::shared_ptr<ServiceStopFlag> stop_flag,
                             std::shared_ptr<CatalogGenerationCell> catalog_generation,
                             std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http, WaitClock& clock) {
    if (stopped(*stop_flag)) return;
    // The start-up download answers nobody: its reply goes to a slot that nobody waits on.
    std::optional<GameActivityReplySender> reply = GameActivityReplySlot().sender();
    for (;;) {
        auto result = download(*catalog_generation, *cancel_flag, http);
        if (stopped(*stop_flag)) return;
        DetectorMessage message{std::move(*reply), GameActivityRequest{std::move(result)}};
        reply.reset();
        if (!hand_to_detector(detector, std::move(message), *stop_flag, clock)) return;
        auto request = next_request(receiver, *stop_flag, clock);
        if (!request) return;
        reply.emplace(std::move(request->reply));
    }
}

}  // namespace quorvalen::game_activity
