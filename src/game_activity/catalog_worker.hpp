#pragma once
#include <chrono>
#include <memory>

#include "game_activity/game_activity_request.hpp"
#include "game_activity/shared_cells.hpp"
#include "platform/http_client.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen::game_activity {

inline constexpr std::chrono::milliseconds kCatalogReceiveTurn{250};
inline constexpr std::chrono::milliseconds kDetectorFullRetry{10};

// The catalog thread's loop: downloads the service's catalog once at start (the detector's answer
// to it is dropped), then once per synchronisation request, and hands every result to the detector
// as a ServerCatalog stamped with the catalog generation read before the download. Returns when the
// stop flag is found raised, when the catalog channel has no sender left, or when the detector's
// receiver is gone. `clock` must be the one both channels wait with.
void run_catalog_sync_worker(CatalogReceiver receiver, DetectorSender detector,
                             std::shared_ptr<ServiceStopFlag> stop_flag,
                             std::shared_ptr<CatalogGenerationCell> catalog_generation,
                             std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http, WaitClock& clock);

}  // namespace quorvalen::game_activity
