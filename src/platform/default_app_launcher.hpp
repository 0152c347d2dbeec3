#pragma once
#include <functional>
#include <string>

#include "support/result.hpp"

namespace quorvalen {

// Opens the URL in the desktop's default program for its scheme. Waits for the program to start.
Status open_with_default_app(const std::string& url);

// Runs `launch` on a worker thread of GIO's, so that the calling thread's main loop keeps running
// while a program starts; `done` gets its outcome from the main context of the calling thread,
// which must run for it. Both functions are let go on the calling thread.
void launch_off_thread(std::function<Status()> launch, std::function<void(Status)> done);

}  // namespace quorvalen
