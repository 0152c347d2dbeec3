#pragma once
#include <memory>

#include "game_activity/publisher.hpp"

namespace quorvalen::game_activity {

// The publisher thread's body: what the thread took, handed on unchanged to the publisher loop.
void run_publisher_thread(PublisherReceiver receiver, std::shared_ptr<SharedCurrentGame> current_game,
                          std::shared_ptr<ServiceStopFlag> stop_flag,
                          std::shared_ptr<SessionGenerationCell> session_generation,
                          std::shared_ptr<RequestCancelFlag> cancel_flag, HttpClient& http, const WaitClock& clock);

}  // namespace quorvalen::game_activity
