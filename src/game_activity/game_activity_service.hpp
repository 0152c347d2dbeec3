#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "game_activity/game_activity_request.hpp"
#include "game_activity/process_source.hpp"
#include "game_activity/publisher.hpp"
#include "game_activity/running_game_list.hpp"
#include "game_activity/shared_cells.hpp"
#include "game_activity/worker_threads.hpp"
#include "platform/http_client.hpp"
#include "support/result.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen {
class Shell;
}

namespace quorvalen::game_activity {

inline constexpr const char* kRegisteredGamesFileName = "registered-games-v1.json";

// The running game-activity service, kept as managed state from setup to exit: how commands reach
// the three workers, the cells they share, and the workers' threads.
struct GameActivityState {
    GameActivityState(DetectorSender detector, PublisherSender publisher, CatalogSender catalog)
        : detector_sender(std::move(detector)), publisher_sender(std::move(publisher)), catalog_sender(std::move(catalog)) {}
    GameActivityState(const GameActivityState&) = delete;
    GameActivityState& operator=(const GameActivityState&) = delete;
    // Stops the workers when the service still runs, so that no thread outlives its state.
    ~GameActivityState();

    DetectorSender detector_sender;
    std::optional<PublisherSender> publisher_sender;  // always filled by the start
    CatalogSender catalog_sender;
    std::shared_ptr<ServiceStopFlag> stop_flag = std::make_shared<ServiceStopFlag>();
    std::shared_ptr<SessionGenerationCell> session_generation = std::make_shared<SessionGenerationCell>();
    std::shared_ptr<RunningWatchCell> running_watch = std::make_shared<RunningWatchCell>();
    std::shared_ptr<RequestCancelFlag> cancel_flag = std::make_shared<RequestCancelFlag>();
    std::shared_ptr<RunningGameList> running_games = std::make_shared<RunningGameList>();
    // In the order detector, publisher, catalog; the stop empties it.
    std::mutex workers_mutex;
    std::vector<std::thread> workers;
};

// What the service runs on besides the shell: real ones in the program, fakes in tests.
struct GameActivityServiceDeps {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<const ProcessSource> processes = live_process_source();
    std::shared_ptr<WaitClock> clock = steady_wait_clock();
    WorkerThreadStarter start_thread = start_worker_thread;
};

// Loads the catalog and the Registered Games from the per-user settings folder, makes the cells
// and the channels, and starts the publisher, detector and catalog threads in that order. The
// error is the sentence of the step that failed; the threads already started then end by
// themselves, since every sender they wait on is gone.
Result<std::shared_ptr<GameActivityState>> start_game_activity_service(Shell& app, GameActivityServiceDeps deps);

// Ends the running-applications watch, raises the stop and cancel flags, offers the publisher its
// Stop, wakes the detector and the catalog worker, and joins the three in the order detector,
// publisher, catalog. Blocks until they have ended; a second call only moves the watch on again.
void stop_game_activity_service(GameActivityState& state);

}  // namespace quorvalen::game_activity
