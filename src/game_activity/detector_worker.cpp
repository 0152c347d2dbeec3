#include "game_activity/detector_worker.hpp"

#include "game_activity/detector_loop.hpp"
#include "game_activity/detector_scan.hpp"
#include "game_activity/detector_snapshot.hpp"
#include "game_activity/registry_requests.hpp"

namespace quorvalen::game_activity {

void run_detector_worker(DetectorState state, DetectorReceiver receiver, std::shared_ptr<ServiceStopFlag> stop_flag,
                         const WaitClock& clock) {
    DetectorSteps steps;
    steps.periodic_scan = [&state] {
        // A failed scan keeps its sentence in the state's warnings, which the snapshot shows.
        (void)scan_running_games(state);
        build_detector_snapshot(state);
    };
    steps.serve = [&state](GameActivityRequest request) { return handle_registry_request(state, std::move(request)); };
    try {
        run_detector_loop(std::move(receiver), std::move(stop_flag), std::move(steps), clock);
    } catch (...) {
        // Nobody would update the shared results again: the publisher would keep sending a game
        // that may have ended, and the overlay keep showing over it. Both are told none runs.
        state.lastScan.clear();
        apply_running_games(state);
        throw;
    }
}

}  // namespace quorvalen::game_activity
