#pragma once
#include <optional>

#include "game_activity/detector_state.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "game_activity/running_game_list.hpp"
#include "game_activity/running_process_matching.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// The game identity of a claim: "catalog:<id>" for a catalog game, the entry's id otherwise.
std::string running_game_identity(const ProcessMatch& match);

// The running-game entry of the next claimed process from the cursor on; none at the end.
std::optional<RunningGameEntry> next_running_game_entry(ProcessCursor& cursor, const DetectorState& state);

// One detector scan: lists the processes, registers running catalog games that the store does not
// hold yet (also while detection is off), saves the store when it grew, and applies the result.
// Fails with the start error (then nothing else happens) or with the listing's text (then the
// last scan is emptied and still applied). A failed save is kept as saveError, not a failure. Once
// the service's stop is raised, a scan changes nothing, even when its listing had ended.
Status scan_running_games(DetectorState& state);

// Derives the running-game list and the current game from the last scan. The list is rebuilt, and
// the overlay woken, only when the recognised processes changed; the publisher is told only when
// the current game changed.
void apply_running_games(DetectorState& state);

}  // namespace quorvalen::game_activity
