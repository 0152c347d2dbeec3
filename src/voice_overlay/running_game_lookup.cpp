#include "voice_overlay/running_game_lookup.hpp"

#include <mutex>
#include <utility>

#include "game_activity/game_activity_service.hpp"
#include "game_activity/process_source.hpp"
#include "shell/shell.hpp"

namespace quorvalen {

std::shared_ptr<const std::string> find_running_game(const game_activity::ServiceStopFlag& stop,
                                                     const game_activity::RunningGameList& games,
                                                     const ProcessInspector& processes, std::uint32_t process_id) {
    if (stop.raised.load()) return nullptr;
    const auto process = processes.inspect_process(process_id);
    if (!process) return nullptr;
    std::lock_guard lock(games.mutex);
    for (const auto& entry : games.entries) {
        if (entry.processId == process->processId && entry.creationTime == process->creationTime &&
            entry.imagePath == process->imagePath) {
            return entry.gameIdentity;
        }
    }
    return nullptr;
}

RunningGameFinder running_game_finder(GameActivityLookup game_activity, std::shared_ptr<const ProcessInspector> processes) {
    return [game_activity = std::move(game_activity),
            processes = std::move(processes)](std::uint32_t process_id) -> std::shared_ptr<const std::string> {
        const auto view = game_activity ? game_activity() : std::nullopt;
        if (!view || !view->stop || !view->games || !processes) return nullptr;
        return find_running_game(*view->stop, *view->games, *processes, process_id);
    };
}

GameActivityLookup managed_game_activity(Shell& app) {
    return [&app]() -> std::optional<GameActivityView> {
        const auto activity = app.state<game_activity::GameActivityState>();
        if (!activity) return std::nullopt;
        return GameActivityView{activity->stop_flag, activity->running_games};
    };
}

RunningGameFinder program_running_game_finder(Shell& app) {
    return running_game_finder(managed_game_activity(app), game_activity::live_process_source());
}

}  // namespace quorvalen
