#include <gtest/gtest.h>
#include <pthread.h>

#include "app/desktop_preferences.hpp"
#include "app/run.hpp"

#include <cstdlib>
#include <fstream>

#include "config/deployment_settings.hpp"
#include "game_activity/game_activity_service.hpp"
#include "game_activity/overlay_link.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_texts.hpp"
#include "shell/plugins/global_shortcut/global_shortcuts.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;
using game_activity::GameActivityState;

// The game activity workers' requests go to a local port where nothing listens.
void keep_requests_local(TestShell& app) {
    auto settings = std::make_shared<HttpClientSettings>();
    settings->iran_host = "app.quorvalen-regional.example";
    settings->global_host = "app.quorvalen.example";
    settings->loopback_ports = {{settings->iran_host, 1}, {settings->global_host, 1}};
    app.states().manage(std::move(settings));
}

// Records what run() asks of the backend, in order.
class RecordingBuilder final : public ShellBuilder {
public:
    void add_plugin(ShellPlugin plugin) override { steps.push_back("plugin " + plugin.name); }
    void set_single_instance(std::function<void(Shell&, SecondLaunch)> callback) override {
        steps.push_back("single instance");
        on_second_instance = std::move(callback);
    }
    void set_window_state(WindowStateSettings settings) override {
        steps.push_back("window state " + settings.file_name);
        window_state = std::move(settings);
    }
    void set_hooks(ShellHooks given) override {
        steps.push_back("hooks");
        hooks = std::move(given);
    }
    void set_test_hooks(TestHookSettings settings) override {
        steps.push_back("test hooks");
        test_hooks = std::move(settings);
    }
    Status build(ShellConfig config) override {
        steps.push_back("build " + config.product_name);
        if (build_error) return fail(*build_error);
        return {};
    }
    int run() override {
        steps.push_back("run");
        if (while_running) while_running();
        return 0;
    }

    std::vector<std::string> steps;
    ShellHooks hooks;
    std::function<void(Shell&, SecondLaunch)> on_second_instance;
    WindowStateSettings window_state;
    std::optional<TestHookSettings> test_hooks;
    // What the shell would do while its loop runs, with run()'s frame still there.
    std::function<void()> while_running;
    std::optional<std::string> build_error;
};

ShellConfig named(std::string name) {
    ShellConfig config;
    config.product_name = std::move(name);
    return config;
}

TEST(Run, RegistersBuildsAndRunsInOrder) {
    RecordingBuilder builder;
    std::vector<std::string> seen;
    const int code = run(builder, [&]() -> Result<ShellConfig> {
        seen = builder.steps;
        return named("Quorvalen");
    });
    EXPECT_EQ(code, 0);
    // The configuration is built after the plugins and hooks are in place, before the application.
    const std::vector<std::string> registered{"single instance",         "plugin updater",
                                              "window state .window-state.json", "plugin opener",
                                              "plugin notification",     "plugin process",
                                              "plugin global-shortcut",  "plugin resources",
                                              "plugin webview",          "hooks"};
    EXPECT_EQ(seen, registered);
    auto all = registered;
    all.insert(all.end(), {"build Quorvalen", "run"});
    EXPECT_EQ(builder.steps, all);
    EXPECT_EQ(builder.window_state.denied_labels, std::vector<std::string>{"voice-overlay"});
    EXPECT_TRUE(builder.hooks.setup);
    EXPECT_TRUE(builder.hooks.invoke);
    EXPECT_TRUE(builder.hooks.on_run_event);
    EXPECT_TRUE(builder.hooks.on_window_event);
    EXPECT_TRUE(builder.hooks.on_page_load);
    EXPECT_TRUE(builder.on_second_instance);
}

TEST(Run, FatalFailuresEndWith101) {
    RecordingBuilder failing_config;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(failing_config, []() -> Result<ShellConfig> { return fail("Invalid semantic version: x"); }), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvalen: the generated configuration failed during creation: Invalid semantic version: x\n");
    EXPECT_EQ(failing_config.steps.back(), "hooks");

    RecordingBuilder failing_build;
    failing_build.build_error = "no X11 display could be opened (is DISPLAY set?)";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(failing_build, [] { return Result<ShellConfig>(named("Quorvalen")); }), 101);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvalen: error while building the application: no X11 display could be opened (is DISPLAY set?)\n");
    EXPECT_EQ(failing_build.steps.back(), "build Quorvalen");
}

// Names a test settings file for one run of the program.
class TestSettingsFile {
public:
    explicit TestSettingsFile(const std::string& text) {
        std::ofstream(path_) << text;
        ::setenv(std::string(deployment::test_settings_variable).c_str(), path_.c_str(), 1);
    }
    ~TestSettingsFile() { ::unsetenv(std::string(deployment::test_settings_variable).c_str()); }

private:
    TempDir dir_;
    std::filesystem::path path_ = dir_.path() / "test-settings.json";
};

TEST(Run, TestSettingsThatReachBeyondLoopbackEndTheRunBeforeAnythingIsBuilt) {
    if (!deployment::test_hooks) GTEST_SKIP() << "a build without test hooks reads no test settings";
    const TestSettingsFile file(R"({"webViewProxy": "http://192.0.2.1:3128"})");
    RecordingBuilder builder;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(builder, [] { return Result<ShellConfig>(named("Quorvalen")); }), 101);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("webViewProxy"), std::string::npos);
    EXPECT_TRUE(builder.steps.empty());
}

TEST(Run, TestSettingsReachTheWebViewsAndEveryRequestOfTheProgram) {
    if (!deployment::test_hooks) GTEST_SKIP() << "a build without test hooks reads no test settings";
    const TestSettingsFile file(R"({"pageScript": "1", "caFile": "/nonexistent/ca.pem",
                                    "connectTo": {"app.quorvalen-regional.example": 1, "app.quorvalen.example": 1}})");
    RecordingBuilder builder;
    TempDir dir;
    TestShell app(dir.path());
    std::shared_ptr<const HttpClientSettings> http;
    builder.while_running = [&] {
        ASSERT_TRUE(builder.hooks.setup(app));
        http = app.state<HttpClientSettings>();
        builder.hooks.on_run_event(app, RunEvent::Exit);
    };
    EXPECT_EQ(run(builder, [] { return Result<ShellConfig>(named("Quorvalen")); }), 0);
    ASSERT_TRUE(builder.test_hooks);
    EXPECT_EQ(builder.test_hooks->page_script, "1");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->ca_file, "/nonexistent/ca.pem");
    EXPECT_EQ(http->loopback_ports.size(), 2u);
}

TEST(StartupThread, BuildsOnAThreadWithAn8MiBStack) {
    const auto caller = pthread_self();
    std::size_t stack = 0;
    bool other_thread = false;
    auto config = build_config_on_startup_thread([&]() -> Result<ShellConfig> {
        other_thread = !pthread_equal(caller, pthread_self());
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        return named("built");
    });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->product_name, "built");
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kStartupThreadStackBytes);

    // A stack size the system refuses: the thread cannot be made.
    auto refused = build_config_on_startup_thread([] { return Result<ShellConfig>(named("x")); }, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "unable to create thread with 8MiB stack");
}

TEST(SetupApp, RegistersPreferencesFromTheFileOrDefaults) {
    TempDir dir;
    {
        TestShell app(dir.path());
        ASSERT_TRUE(setup_app(app));
        const auto state = app.state<DesktopWindowState>();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->closeToTray);
        EXPECT_TRUE(state->pauseAnimationsOnFocusLoss);
    }
    TestShell app(dir.path());
    ASSERT_TRUE(save_desktop_preferences(app, false, true));
    ASSERT_TRUE(setup_app(app));
    EXPECT_FALSE(app.state<DesktopWindowState>()->closeToTray);
    EXPECT_TRUE(app.state<DesktopWindowState>()->pauseAnimationsOnFocusLoss);
}

TEST(SetupApp, OpensTheOverlayUnavailableWithoutWritingAndTheExitStopsIt) {
    TempDir dir;
    TestShell app(dir.path());
    ASSERT_TRUE(setup_app(app));
    const auto overlay = app.state<VoiceOverlayState>();
    ASSERT_TRUE(overlay);
    const auto link = app.state<game_activity::OverlayLink>();
    EXPECT_EQ(link.get(), static_cast<game_activity::OverlayLink*>(overlay->native.get()));
    EXPECT_EQ(last_overlay_error(*overlay->native),
              std::string(kInitializationFailedPrefix) + std::string(kOverlayWindowNotBuilt));
    EXPECT_TRUE(overlay->native->settings.enabled);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "voice-overlay-v1.json"));

    handle_run_event(app, RunEvent::ExitRequested);
    EXPECT_FALSE(overlay->native->stopped.load());
    handle_run_event(app, RunEvent::Exit);
    EXPECT_TRUE(overlay->native->stopped.load());
}

TEST(SetupApp, BuildsTheTrayAndFailsWithTheShellsError) {
    TempDir dir;
    {
        TestShell app(dir.path());
        ASSERT_TRUE(setup_app(app));
        const auto tray = app.tray();
        ASSERT_TRUE(tray);
        EXPECT_EQ(tray->tooltip, "Quorvalen");
    }
    TestShell app(dir.path());
    app.tray_error = "no tray";
    const auto result = setup_app(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no tray");
}

TEST(SetupApp, StartsGameActivityAndTheExitStopsIt) {
    TempDir dir;
    TestShell app(dir.path());
    keep_requests_local(app);
    ASSERT_TRUE(setup_app(app));
    const auto service = app.state<GameActivityState>();
    ASSERT_TRUE(service);
    EXPECT_FALSE(service->stop_flag->raised);
    EXPECT_EQ(service->workers.size(), 3u);

    handle_run_event(app, RunEvent::ExitRequested);
    EXPECT_FALSE(service->stop_flag->raised);
    handle_run_event(app, RunEvent::Exit);
    EXPECT_TRUE(service->stop_flag->raised);
    EXPECT_TRUE(service->workers.empty());
}

TEST(RunEvents, TheExitLetsGoOfTheGlobalShortcuts) {
    TempDir dir;
    TestShell app(dir.path());
    const auto shortcuts = global_shortcuts(
        app, [](KeyGrabListener) -> Result<std::unique_ptr<KeyGrabber>> { return fail("no desktop here"); });
    const auto key = parse_accelerator("Ctrl+K");
    ASSERT_TRUE(key);
    handle_run_event(app, RunEvent::ExitRequested);
    handle_run_event(app, RunEvent::Exit);
    EXPECT_EQ(shortcuts->register_shortcuts("main", {{"Ctrl+K", *key}}, "handler"),
              Status(fail(std::string(kShortcutsEndedText))));
}

TEST(SetupApp, AFailureAfterTheServiceStartedStopsIt) {
    TempDir dir;
    TestShell app(dir.path());
    keep_requests_local(app);
    app.tray_error = "no tray";
    ASSERT_FALSE(setup_app(app));
    const auto service = app.state<GameActivityState>();
    ASSERT_TRUE(service);
    EXPECT_TRUE(service->stop_flag->raised);
    EXPECT_TRUE(service->workers.empty());
}

TEST(SetupApp, AServiceThatCannotStartEndsTheSetupWithItsSentence) {
    TempDir dir;
    TestShell app(dir.path());
    app.paths_.unresolvable = true;
    const auto result = setup_app(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), game_activity::kStorageUnavailableText);
    EXPECT_FALSE(app.state<GameActivityState>());
    EXPECT_FALSE(app.state<VoiceOverlayState>());
}

}  // namespace
}  // namespace quorvalen
