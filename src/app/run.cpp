#include "app/run.hpp"

#include <cstdio>

#include "app/desktop_preferences.hpp"
#include "app/dispatch_command.hpp"
#include "app/post_update.hpp"
#include "shell/core_plugins.hpp"

namespace quorvalen {
namespace {

int fatal(const std::string& message) {
    std::fprintf(stderr, "quorvalen: %s\n", message.c_str());
    return kFatalExitCode;
}

}  // namespace

int run(ShellBuilder& builder, const ConfigFactory& build_config) {
    builder.add_plugin(process_plugin());
    builder.set_hooks(ShellHooks{setup_app, dispatch_command, handle_run_event});

    auto config = build_config_on_startup_thread(build_config);
    if (!config) {
        if (config.error() == kStartupThreadFailureText) return fatal(config.error());
        return fatal("the generated configuration failed during creation: " + config.error());
    }
    if (auto built = builder.build(std::move(*config)); !built) {
        return fatal("error while building the application: " + built.error());
    }
    return builder.run();
}

Status setup_app(Shell& app) {
    const auto preferences = load_desktop_preferences(app);
    auto state = std::make_shared<DesktopWindowState>();
    state->closeToTray = preferences.closeToTray;
    state->pauseAnimationsOnFocusLoss = preferences.pauseAnimationsOnFocusLoss;
    app.states().manage(std::move(state));

    consume_post_update_marker(app);
    return {};
}

void handle_run_event(Shell& app, RunEvent event) {
    (void)app;
    (void)event;
}

}  // namespace quorvalen
