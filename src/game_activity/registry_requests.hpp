#pragma once
#include "game_activity/detector_state.hpp"
#include "game_activity/game_activity_request.hpp"

namespace quorvalen::game_activity {

// Serves one request on the detector thread: the seven registry kinds scan first; the five
// changing kinds edit a copy of the Registered Games, save it and adopt it only once saved; the
// catalog kinds go through the catalog cache; the watch switch re-tests the page's generation.
// The snapshot step runs after every request, whatever its outcome. The answer is the native
// snapshot, the running applications for Running, or the sentence of the step that failed.
GameActivityReply handle_registry_request(DetectorState& state, GameActivityRequest request);

}  // namespace quorvalen::game_activity
