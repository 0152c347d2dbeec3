#include "game_activity/publisher_thread.hpp"

namespace quorvalen::game_activity {

void run_publisher_thread(PublisherReceiver receiver, std::shared_ptr<SharedCurrentGame> current_game,
                          std::shared_ptr<ServiceStopFlag> stop_flag,
                          std::shared_ptr<SessionGenerationCell> session_generation,
                          std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http, const WaitClock& clock) {
    run_game_activity_publisher(std::move(receiver), std::move(current_game), std::move(stop_flag),
                                std::move(session_generation), std::move(cancel_flag), http, clock);
}

}  // namespace quorvalen::game_activity
