#pragma once
#include <memory>

#include "game_activity/detector_state.hpp"
#include "game_activity/game_activity_request.hpp"
#include "game_activity/shared_cells.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen::game_activity {

// The detector thread's body: the detector loop with the scan and snapshot step as its periodic
// work and handle_registry_request for each request. The state, the receiver and the flag are the
// thread's own from here on and go when it ends.
void run_detector_worker(DetectorState state, DetectorReceiver receiver, std::shared_ptr<ServiceStopFlag> stop_flag,
                         const WaitClock& clock);

}  // namespace quorvalen::game_activity
