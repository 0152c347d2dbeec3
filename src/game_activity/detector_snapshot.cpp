#include "game_activity/detector_snapshot.hpp"

#include <utility>

#include "config/app_config.hpp"
#include "game_activity/detector_fingerprint.hpp"
#include "game_activity/game_views.hpp"
#include "game_activity/running_applications.hpp"
#include "game_activity/running_process_matching.hpp"
#include "game_activity/trusted_main_application.hpp"
#include "shell/shell.hpp"
#include "support/url.hpp"

namespace quorvalen::game_activity {
namespace {

constexpr const char* kRunningProcessesKey = "runningProcesses";

nlohmann::json registered_games_view(const DetectorState& state) {
    const Configuration& configuration = state.configuration;
    nlohmann::json::array_t views;
    views.reserve(configuration.games.size());
    for (const LocalGame& entry : configuration.games) {
        views.push_back(registered_game_view(RegisteredGameView{
            .id = entry.id,
            .name = entry.name,
            .executableName = entry.executableName,
            .catalogId = entry.catalogId,
            .source = entry.source,
            .shareEnabled = is_sharing_active(configuration, entry),
            .running = is_registered_game_running(entry, state.catalogState.catalog, state.lastScan),
        }));
    }
    return views;
}

nlohmann::json supported_games_view(const Catalog& catalog) {
    nlohmann::json::array_t views;
    views.reserve(catalog.games.size());
    for (const CatalogGame& game : catalog.games) views.push_back(supported_game_view(game));
    return views;
}

nlohmann::json running_processes_view(const DetectorState& state) {
    nlohmann::json::array_t views;
    for (const auto& item : build_running_applications(state.hashKey, state.lastScan)) {
        views.push_back(running_application_view(item));
    }
    return views;
}

nlohmann::json first_warning(const DetectorState& state) {
    for (const auto* warning : {&state.startError, &state.scanError, &state.saveError}) {
        if (*warning) return **warning;
    }
    return nullptr;
}

}  // namespace

NativeSnapshot build_native_snapshot(const DetectorState& state) {
    const CatalogState& catalog = state.catalogState;
    NativeSnapshot snapshot;
    snapshot["supported"] = true;
    snapshot["supportsCatalogSync"] = true;
    snapshot["supportsLiveActivity"] = true;
    snapshot["supportsCatalogPush"] = true;
    snapshot["supportsRunningWatch"] = true;
    snapshot["nativeRevision"] = state.nativeRevision;
    snapshot["catalogStatus"] = catalog_status_view(catalog.source, catalog.revision, catalog.lastUpdatedAt, catalog.error);
    // The set iterates in byte order of the ids, a prefix before its extensions.
    snapshot["pausedCatalogIds"] = nlohmann::json::array_t(state.configuration.pausedCatalogIds.begin(),
                                                           state.configuration.pausedCatalogIds.end());
    snapshot["supportedGames"] = supported_games_view(catalog.catalog);
    snapshot["detectionEnabled"] = state.configuration.detectionEnabled;
    snapshot["registeredGames"] = registered_games_view(state);
    const auto current = copy_current_game(*state.currentGame);
    snapshot["current"] = current ? current_game_view(*current) : nlohmann::json(nullptr);
    snapshot["warning"] = first_warning(state);
    if ((state.watchCell->value.load() & kRunningWatchBit) != 0) snapshot[kRunningProcessesKey] = running_processes_view(state);
    return snapshot;
}

void emit_native_snapshot(NativeSnapshotTask task) {
    // A page load or a close of main since the build moved the generation on: that page's
    // successor must not see the running processes.
    const std::uint64_t watch = task.watchCell->value.load();
    if ((watch & ~kRunningWatchBit) != task.generation || (watch & kRunningWatchBit) == 0) {
        task.snapshot.erase(std::string(kRunningProcessesKey));
    }
    if (task.app == nullptr) return;
    const auto main = task.app->window(kMainWindowLabel);
    if (!main) return;
    const auto url = parse_url(main->current_url());
    if (!url || !is_trusted_main_application(main->label(), *url)) return;
    task.app->emit_to(kMainWindowLabel, kNativeSnapshotEvent, to_shell_json(nlohmann::json(std::move(task.snapshot))));
}

void build_detector_snapshot(DetectorState& state) {
    const std::uint64_t fingerprint = detector_fingerprint(state);
    if (state.lastFingerprint == fingerprint) return;
    state.lastFingerprint = fingerprint;
    ++state.nativeRevision;
    if (state.app == nullptr) return;
    NativeSnapshotTask task{state.app, build_native_snapshot(state), state.watchCell, 0};
    task.generation = state.watchCell->value.load() & ~kRunningWatchBit;
    // Never waits for the UI thread, so the detector cannot block the exit's join. A refused post
    // destroys the task unrun.
    (void)state.app->run_on_main_thread(
        [task = std::move(task)]() mutable { emit_native_snapshot(std::move(task)); });
}

}  // namespace quorvalen::game_activity
