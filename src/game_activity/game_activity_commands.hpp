#pragma once
#include "shell/invocation.hpp"
#include "shell/shell.hpp"

namespace quorvalen::game_activity {

// The twelve game-activity commands. Each runs as a task on the async runtime: it reads the
// managed GameActivityState and its arguments in table order, then does its work and answers the
// page exactly once, waiting for workers only on the blocking pool.
void run_game_activity_snapshot(Shell& app, Invocation& invocation);
void run_game_activity_running(Shell& app, Invocation& invocation);
void run_game_activity_set_detection(Shell& app, Invocation& invocation);
void run_game_activity_register(Shell& app, Invocation& invocation);
void run_game_activity_update(Shell& app, Invocation& invocation);
void run_game_activity_remove(Shell& app, Invocation& invocation);
void run_game_activity_set_catalog_sharing(Shell& app, Invocation& invocation);
void run_game_activity_apply_catalog(Shell& app, Invocation& invocation);
void run_game_activity_sync_catalog(Shell& app, Invocation& invocation);
void run_game_activity_publish_current(Shell& app, Invocation& invocation);

// Called on the UI thread at dispatch: draws the session change's ticket there, so that of two
// changes the page made the later one wins, in whichever order their tasks run.
void start_game_activity_set_session(Shell& app, Invocation& invocation);

// Called on the UI thread at dispatch: reads the running-watch cell there, in the same thread that
// moves it on page loads of main, then starts the command's task with that value. An enabling call
// thus carries the generation of the page that made it, never that of a page loaded after it.
void start_game_activity_set_running_watch(Shell& app, Invocation& invocation);

}  // namespace quorvalen::game_activity
