#include "game_activity/game_activity_service.hpp"

#include "game_activity/catalog_cache.hpp"
#include "game_activity/catalog_worker.hpp"
#include "game_activity/detector_hash_key.hpp"
#include "game_activity/detector_worker.hpp"
#include "game_activity/publisher_thread.hpp"
#include "game_activity/registered_games_load.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "game_activity/worker_texts.hpp"
#include "shell/shell.hpp"

namespace quorvalen::game_activity {
namespace {

// A started worker whose start later fails is left to end by itself: its channel loses its last
// sender when the start returns.
void detach_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads) thread.detach();
}

}  // namespace

GameActivityState::~GameActivityState() { stop_game_activity_service(*this); }

Result<std::shared_ptr<GameActivityState>> start_game_activity_service(Shell& app, GameActivityServiceDeps deps) {
    auto stop_flag = std::make_shared<ServiceStopFlag>();
    auto session_generation = std::make_shared<SessionGenerationCell>();
    auto running_watch = std::make_shared<RunningWatchCell>();
    auto catalog_generation = std::make_shared<CatalogGenerationCell>();

    const auto folder = app.paths().app_config_dir();
    if (!folder) return fail(kStorageUnavailableText);
    const auto registered_games_path = *folder / kRegisteredGamesFileName;

    auto catalog = load_bundled_catalog(*folder);
    if (!catalog) return fail(catalog.error());
    auto registered_games = load_registered_games_for_start(registered_games_path);

    auto current_game = std::make_shared<SharedCurrentGame>();
    auto running_games = std::make_shared<RunningGameList>();
    auto publisher_channel = bounded_channel<PublisherMessage>(kPublisherChannelCapacity, deps.clock);
    auto cancel_flag = std::make_shared<RequestCancelFlag>();
    auto http = deps.http;
    auto clock = deps.clock;

    std::vector<std::thread> started;
    auto publisher_closure = std::make_shared<PublisherReceiver>(std::move(publisher_channel.receiver));
    auto publisher = deps.start_thread(
        WorkerThread::Publisher,
        [receiver = std::move(publisher_closure), current_game, stop_flag, session_generation, cancel_flag, http,
         clock]() mutable {
            run_publisher_thread(std::move(*receiver), std::move(current_game), std::move(stop_flag),
                                 std::move(session_generation), std::move(cancel_flag), *http, *clock);
        });
    if (!publisher) return fail(kPublisherStartText);
    started.push_back(std::move(*publisher));

    auto detector_channel = bounded_channel<DetectorMessage>(kDetectorChannelCapacity, deps.clock);
    // Without the key no process key or path hash could be formed: the detector cannot run.
    const auto hash_key = draw_detector_hash_key();
    std::optional<std::thread> detector;
    if (hash_key) {
        auto detector_state = std::make_shared<DetectorState>();
        detector_state->catalogState = std::move(*catalog);
        detector_state->configuration = std::move(registered_games.configuration);
        detector_state->registeredGamesPath = registered_games_path;
        detector_state->startError = std::move(registered_games.start_error);
        detector_state->runningGames = running_games;
        detector_state->currentGame = current_game;
        detector_state->watchCell = running_watch;
        detector_state->catalogGeneration = catalog_generation;
        detector_state->hashKey = *hash_key;
        detector_state->publisher = publisher_channel.sender;
        detector_state->app = &app;
        detector_state->processes = deps.processes;
        detector_state->stopFlag = stop_flag;
        auto detector_receiver = std::make_shared<DetectorReceiver>(std::move(detector_channel.receiver));
        detector = deps.start_thread(WorkerThread::Detector, [state = std::move(detector_state),
                                                              receiver = std::move(detector_receiver), stop_flag,
                                                              clock]() mutable {
            run_detector_worker(std::move(*state), std::move(*receiver), std::move(stop_flag), *clock);
        });
    }
    if (!detector) {
        detach_all(started);
        return fail(kDetectorStartText);
    }
    started.insert(started.begin(), std::move(*detector));

    auto catalog_channel = bounded_channel<CatalogSyncRequest>(kCatalogChannelCapacity, deps.clock);
    auto catalog_receiver = std::make_shared<CatalogReceiver>(std::move(catalog_channel.receiver));
    auto catalog_worker = deps.start_thread(
        WorkerThread::Catalog,
        [receiver = std::move(catalog_receiver), detector_sender = detector_channel.sender, stop_flag,
         catalog_generation, cancel_flag, http, clock]() mutable {
            run_catalog_sync_worker(std::move(*receiver), std::move(detector_sender), std::move(stop_flag),
                                    std::move(catalog_generation), std::move(cancel_flag), *http, *clock);
        });
    if (!catalog_worker) {
        detach_all(started);
        return fail(kCatalogWorkerStartText);
    }
    started.push_back(std::move(*catalog_worker));

    auto state = std::make_shared<GameActivityState>(std::move(detector_channel.sender),
                                                     std::move(publisher_channel.sender),
                                                     std::move(catalog_channel.sender));
    state->stop_flag = std::move(stop_flag);
    state->session_generation = std::move(session_generation);
    state->running_watch = std::move(running_watch);
    state->cancel_flag = std::move(cancel_flag);
    state->running_games = std::move(running_games);
    state->workers = std::move(started);
    return state;
}

void stop_game_activity_service(GameActivityState& state) {
    apply_generation_step(*state.running_watch);
    state.stop_flag->raised.store(true);
    state.cancel_flag->raise();
    if (state.publisher_sender) (void)state.publisher_sender->try_send(PublisherMessage{PublisherMessage::Stop{}});
    // The detector would otherwise see the flag only when its wait for the next scan ends.
    state.detector_sender.wake();
    state.catalog_sender.wake();

    std::lock_guard lock(state.workers_mutex);
    auto workers = std::move(state.workers);
    state.workers.clear();
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace quorvalen::game_activity
