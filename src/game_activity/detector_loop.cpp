#include "game_activity/detector_loop.hpp"

namespace quorvalen::game_activity {

void run_detector_loop(DetectorReceiver receiver, std::shared_ptr<ServiceStopFlag> stop_flag, DetectorSteps steps,
                       const WaitClock& clock) {
    SteadyTime next_scan = clock.now();
    while (!stop_flag->raised.load()) {
        if (clock.now() >= next_scan) {
            steps.periodic_scan();
            next_scan = clock.now() + kDetectorScanPeriod;
        }
        auto received = receiver.recv_until(next_scan);
        if (received) {
            received->reply.send(steps.serve(std::move(received->request)));
            continue;
        }
        if (received.error() == RecvEnd::Closed) return;
    }
}

}  // namespace quorvalen::game_activity
