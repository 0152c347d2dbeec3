#pragma once
#include "app/startup_thread.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

inline constexpr int kFatalExitCode = 101;

// The program's start: plugins and hooks on the builder, the configuration on the start-up
// thread, the application built, then its event loop. Returns the process exit code; fatal
// failures are written to standard error and give kFatalExitCode.
int run(ShellBuilder& builder, const ConfigFactory& build_config);

// The opener's scope check: the global opener scope of the shell's access authority.
Status check_open_url_scope(Shell& app, std::string_view url);

// The setup step, on the ready event: desktop preferences, the game activity service, the voice
// overlay, the tray, then the post-update marker. A failure after the service started stops it.
// `main_browser_arguments` are those of the configuration's window main, which the overlay
// window keeps.
Status setup_app(Shell& app, const std::string& main_browser_arguments = {});

// The program acts on the final exit event only: the voice overlay is stopped, then the game
// activity service, the global shortcuts and the media cache's worker (a cache command still
// running gets a second).
void handle_run_event(Shell& app, RunEvent event);

}  // namespace quorvalen
