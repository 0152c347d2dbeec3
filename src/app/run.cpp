#include "app/run.hpp"

#include <cstdio>

#include "app/desktop_preferences.hpp"
#include "app/dispatch_command.hpp"
#include "app/main_window.hpp"
#include "app/media_cache_commands.hpp"
#include "app/media_permission_reset.hpp"
#include "app/overlay_window_setup.hpp"
#include "app/own_commands.hpp"
#include "app/post_update.hpp"
#include "app/route_probe.hpp"
#include "app/small_settings_file.hpp"
#include "app/test_settings.hpp"
#include "app/window_events.hpp"
#include "game_activity/detector_snapshot.hpp"
#include "game_activity/game_activity_service.hpp"
#include "platform/dbus_notifier.hpp"
#include "platform/default_app_launcher.hpp"
#include "platform/file_manager_reveal.hpp"
#include "platform/x11_key_grabber.hpp"
#include "platform/xdg_autostart.hpp"
#include "shell/ipc/access_authority.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"
#include "shell/plugins/global_shortcut/global_shortcuts.hpp"
#include "shell/plugins/notification/notifications.hpp"
#include "shell/plugins/opener/opener_plugin.hpp"
#include "shell/plugins/updater/updater_plugin.hpp"
#include "shell/plugins/webview/webview_plugin.hpp"
#include "voice_overlay/overlay_placement.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/overlay_window.hpp"
#include "voice_overlay/settings_store.hpp"
#include "voice_overlay/shell_overlay_port.hpp"

namespace quorvalen {
namespace {

int fatal(const std::string& message) {
    std::fprintf(stderr, "quorvalen: %s\n", message.c_str());
    return kFatalExitCode;
}

// Every plugin the program adds to the shell's own (app, event, window), in one place and in the
// order they are set up: single instance, updater, window state, start at login (the shell's
// autostart), opener, notifications, process, global shortcuts; then the shell's resources and web
// views.
void add_program_plugins(ShellBuilder& builder, const std::shared_ptr<const UpdaterSettings>& updater_settings) {
    builder.set_single_instance(on_second_instance);
    builder.add_plugin(updater_plugin(updater_settings));
    builder.set_window_state(WindowStateSettings{{std::string(kOverlayWindowLabel)}, ".window-state.json"});
    builder.add_plugin(opener_plugin(OpenerServices{
        check_open_url_scope,
        [](std::string url, std::function<void(Status)> done) {
            launch_off_thread([url = std::move(url)] { return open_with_default_app(url); }, std::move(done));
        },
        [](std::vector<std::string> paths, std::function<void(Status)> done) {
            reveal_in_file_manager(std::move(paths), FileManagerRevealSettings{}, std::move(done));
        }}));
    builder.add_plugin(notification_plugin(std::make_shared<DbusNotifier>()));
    builder.add_plugin(process_plugin());
    builder.add_plugin(global_shortcut_plugin(x11_key_grabber_connector()));
    builder.add_plugin(resources_plugin());
    // No page may take the label of a window of the program's own.
    builder.add_plugin(webview_plugin(
        WebviewPluginSettings{{std::string(kMainWindowLabel), std::string(kOverlayWindowLabel)}}));
}

void fill_updater_settings(UpdaterSettings& settings, const ShellConfig& config,
                           const std::optional<TestSettings>& test) {
    const auto updater = config.plugins.find("updater");
    settings = updater_settings_from_config(updater == config.plugins.end() ? Json() : *updater, current_program_path());
    if (test) apply_test_settings(*test, settings);
}

Result<std::shared_ptr<game_activity::GameActivityState>> start_game_activity(Shell& app) {
    game_activity::GameActivityServiceDeps deps;
    deps.http = make_https_client(http_settings_of(app));
    return game_activity::start_game_activity_service(app, std::move(deps));
}

}  // namespace

// The opener's scope lives in the access authority; without one nothing is opened.
Status check_open_url_scope(Shell& app, std::string_view url) {
    const auto authority = app.access_authority();
    if (!authority) return fail(open_url_not_allowed_text(url));
    return authority->check_open_url(url);
}

int run(ShellBuilder& builder, const ConfigFactory& build_config) {
    // Wrong test settings end the run before anything could reach a host they forgot.
    const auto test_settings = read_test_settings();
    if (!test_settings) return fatal(test_settings.error());
    auto updater_settings = std::make_shared<UpdaterSettings>();
    add_program_plugins(builder, updater_settings);
    ShellHooks hooks;
    std::string main_browser_arguments;
    std::optional<HttpClientSettings> test_http;
    if (*test_settings) {
        builder.set_test_hooks((*test_settings)->web_views);
        test_http = deployment_http_settings();
        apply_test_settings(**test_settings, *test_http);
    }
    hooks.setup = [&main_browser_arguments, test_http](Shell& app) {
        // Every request of a test run goes where its test settings send it.
        if (test_http) app.states().manage(std::make_shared<HttpClientSettings>(*test_http));
        return setup_app(app, main_browser_arguments);
    };
    hooks.invoke = dispatch_command;
    hooks.ipc_body_rules = own_command_body_rule;
    hooks.on_run_event = handle_run_event;
    hooks.on_window_event = on_main_window_event;
    hooks.on_page_load = on_main_page_load;
    builder.set_hooks(std::move(hooks));

    auto config = build_config_on_startup_thread(build_config);
    if (!config) {
        if (config.error() == kStartupThreadFailureText) return fatal(config.error());
        return fatal("the generated configuration failed during creation: " + config.error());
    }
    fill_updater_settings(*updater_settings, *config, *test_settings);
    main_browser_arguments = quorvalen::main_browser_arguments(config->windows);
    if (auto built = builder.build(std::move(*config)); !built) {
        return fatal("error while building the application: " + built.error());
    }
    return builder.run();
}

Status setup_app(Shell& app, const std::string& main_browser_arguments) {
    // What the program reports to pages no page may emit in its place.
    for (const auto name : {kOverlayStateEvent, kPreferencesEvent, game_activity::kNativeSnapshotEvent}) {
        app.own_events().reserve(name);
    }
    const auto preferences = load_desktop_preferences(app);
    auto state = std::make_shared<DesktopWindowState>();
    state->closeToTray = preferences.closeToTray;
    state->pauseAnimationsOnFocusLoss = preferences.pauseAnimationsOnFocusLoss;
    app.states().manage(std::move(state));
    // Without the file the user is asked again at the next start; nothing else depends on it.
    if (const auto file = local_data_file_path(app, kMediaPermissionFileName)) (void)app.media_permissions().open(*file);

    auto game_activity = start_game_activity(app);
    if (!game_activity) return fail(game_activity.error());
    app.states().manage(*game_activity);
    // The program ends after a failed setup; the workers must not outlive its last steps.
    struct StopUnlessSetUp {
        game_activity::GameActivityState& state;
        bool set_up = false;
        ~StopUnlessSetUp() {
            if (!set_up) game_activity::stop_game_activity_service(state);
        }
    } stop_unless_set_up{**game_activity};

    auto port = std::make_shared<ShellOverlayPort>(app);
    manage_voice_overlay(app, open_overlay_store(app, port, program_overlay_window_creator(port, main_browser_arguments)));

    if (auto tray = app.create_tray(main_tray()); !tray) return tray;

    consume_post_update_marker(app);
    stop_unless_set_up.set_up = true;
    return {};
}

void handle_run_event(Shell& app, RunEvent event) {
    if (event != RunEvent::Exit) return;
    if (const auto overlay = app.state<VoiceOverlayState>()) stop_overlay_window_thread(*overlay);
    if (const auto game_activity = app.state<game_activity::GameActivityState>()) {
        game_activity::stop_game_activity_service(*game_activity);
    }
    // No other program's keys stay taken once the program is on its way out.
    stop_global_shortcuts(app);
    stop_media_cache_worker(app);
}

}  // namespace quorvalen
