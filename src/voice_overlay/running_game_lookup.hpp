#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game_activity/running_game_list.hpp"
#include "game_activity/shared_cells.hpp"
#include "platform/process_inspection.hpp"
#include "voice_overlay/foreground_tracker.hpp"

namespace quorvalen {

class Shell;

// The identity of the running game the process plays: the first entry of the list with the
// inspected process's id, creation time and image path (exact bytes), shared with the list. Null
// while game activity stops, when the process cannot be inspected (the program itself never can)
// and when no entry matches, as after a restart that reused the process id. Takes only the list's
// lock.
std::shared_ptr<const std::string> find_running_game(const game_activity::ServiceStopFlag& stop,
                                                     const game_activity::RunningGameList& games,
                                                     const ProcessInspector& processes, std::uint32_t process_id);

// What the overlay reads of game activity: its stop flag and its running-game list, both shared
// with the detector.
struct GameActivityView {
    std::shared_ptr<const game_activity::ServiceStopFlag> stop;
    std::shared_ptr<const game_activity::RunningGameList> games;
};
// Finds game activity anew for every look; none while it is not there.
using GameActivityLookup = std::function<std::optional<GameActivityView>()>;

// The tracker's lookup: no game while game activity is not there, else find_running_game.
RunningGameFinder running_game_finder(GameActivityLookup game_activity, std::shared_ptr<const ProcessInspector> processes);

// Game activity as the shell's managed states hold it; none before it is registered. The shell
// must outlive every look.
GameActivityLookup managed_game_activity(Shell& app);

// The program's lookup: the managed game activity and the one live process table of the run.
RunningGameFinder program_running_game_finder(Shell& app);

}  // namespace quorvalen
