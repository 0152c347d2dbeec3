#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "game_activity/game_activity_request.hpp"
#include "game_activity/shared_cells.hpp"
#include "support/wait_clock.hpp"

namespace quorvalen::game_activity {

inline constexpr std::chrono::milliseconds kDetectorScanPeriod{5000};

// What the detector thread does between its waits: the periodic scan with its snapshot step, and
// the handling of one request.
struct DetectorSteps {
    std::function<void()> periodic_scan;
    std::function<GameActivityReply(GameActivityRequest)> serve;
};

// The detector thread's loop: a scan at once, then every 5 s counted from the end of the last
// one; between scans the requests in arrival order, each answered on its own reply slot (an answer
// nobody waits for any more is dropped). A scan that falls due runs before the next request, and
// requests never move it. Returns when the stop flag is found raised at the top of a turn or when
// the channel has no sender left; the receiver goes with it, and the requests still queued answer
// their callers that the worker stopped. `clock` must be the one the channel waits with.
void run_detector_loop(DetectorReceiver receiver, std::shared_ptr<ServiceStopFlag> stop_flag, DetectorSteps steps,
                       const WaitClock& clock);

}  // namespace quorvalen::game_activity
