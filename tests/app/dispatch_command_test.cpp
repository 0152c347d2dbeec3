#include "app/dispatch_command.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/desktop_preferences.hpp"
#include "app/own_commands.hpp"
#include "app/post_update.hpp"
#include "config/app_permissions.hpp"
#include "harness/ipc_call.hpp"
#include "shell/ipc/command_args.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

TEST(OwnCommands, TheThirtySevenNamesAndTheirModes) {
    std::set<std::string> granted;
    for (const auto& [id, permission] : build_app_acl_manifest().permissions) {
        granted.insert(permission.commands_allowed.begin(), permission.commands_allowed.end());
    }
    std::set<std::string> routed;
    std::size_t async = 0;
    for (const auto& command : own_commands()) {
        routed.emplace(command.name);
        EXPECT_EQ(find_own_command(command.name), &command);
        const bool media_cache = command.name.starts_with("native_media_cache_");
        const bool overlay_update = command.name == "voice_overlay_update";
        const bool should_be_async = command.name.starts_with("game_activity_") ||
                                     command.name == "probe_startup_routes" || media_cache || overlay_update;
        // These start their own tasks, after what they read or draw from their cells at dispatch;
        // the media cache's go to its worker, the overlay's update to the runtime's in-order thread.
        EXPECT_EQ(command.mode != CommandMode::Inline, should_be_async) << command.name;
        EXPECT_EQ(command.mode == CommandMode::StartsOwnTask, command.name == "game_activity_set_running_watch" ||
                                                                  command.name == "game_activity_set_session" ||
                                                                  media_cache || overlay_update)
            << command.name;
        async += should_be_async;
    }
    EXPECT_EQ(routed, granted);
    EXPECT_EQ(routed.size(), 37u);
    EXPECT_EQ(async, 19u);
}

TEST(OwnCommands, OnlyExactNamesMatch) {
    for (const auto& command : own_commands()) {
        const std::string name(command.name);
        std::string upper = name;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& near : {name.substr(0, name.size() - 1), name + "s", "_" + name, upper,
                                        std::string(1, static_cast<char>(std::toupper(name[0]))) + name.substr(1),
                                        "plugin:" + name}) {
            EXPECT_EQ(find_own_command(near), nullptr) << near;
        }
    }
    EXPECT_EQ(find_own_command(std::string(16, 'a')), nullptr);
    EXPECT_EQ(find_own_command(std::string(43, 'a')), nullptr);
    EXPECT_EQ(find_own_command(""), nullptr);
}

TEST(DispatchCommand, UnknownNamesAreLeftUntouchedAndUnanswered) {
    TempDir dir;
    TestShell shell(dir.path());
    int answers = 0;
    std::vector<std::string> names = {"get_close_to_tray_enable", "Get_close_to_tray_enabled", "probe_startup_route",
                                      "plugin:app|version"};
    // An own name whose body is not built yet, while there is one.
    for (const auto& command : own_commands()) {
        if (command.run == nullptr) {
            names.emplace_back(command.name);
            break;
        }
    }
    for (const auto& name : names) {
        Invocation invocation{.command = name,
                              .caller = {"main", testing::start_page_url()},
                              .responder = std::make_shared<Responder>([&](Result<InvokeReply>) { ++answers; })};
        EXPECT_FALSE(dispatch_command(shell, invocation)) << name;
        // Left for the shell to refuse as not found.
        ASSERT_TRUE(invocation.responder);
        EXPECT_FALSE(invocation.responder->answered());
        invocation.responder->reject("refused by the test");
    }
    EXPECT_EQ(answers, static_cast<int>(names.size()));
}

struct Wired : ::testing::Test {
    TempDir dir;
    TestShell shell{dir.path()};
    IpcCaller ipc{shell};
    std::shared_ptr<DesktopWindowState> state = std::make_shared<DesktopWindowState>();
    const std::string start = testing::start_page_url();
    const std::string regional = testing::remote_page_url("regional-app");

    void manage() { shell.states().manage(state); }
    Result<Json> call(const std::string& url, const std::string& command, Json payload = Json::object()) {
        return ipc.call_json("main", url, command, std::move(payload));
    }
};

TEST_F(Wired, DesktopPreferences) {
    manage();
    EXPECT_EQ(call(start, "get_close_to_tray_enabled"), Json(true));
    EXPECT_EQ(call(regional, "set_close_to_tray_enabled", {{"enabled", false}}), Json(false));
    EXPECT_FALSE(state->closeToTray.load());
    EXPECT_EQ(call(start, "get_close_to_tray_enabled"), Json(false));
    EXPECT_EQ(call(start, "set_pause_animations_on_focus_loss_enabled", {{"enabled", false}}), Json(false));
    EXPECT_EQ(load_desktop_preferences(shell).pauseAnimationsOnFocusLoss, false);
    EXPECT_EQ(load_desktop_preferences(shell).closeToTray, false);

    // The getter reads the flag in memory, never the file.
    state->pauseAnimationsOnFocusLoss = true;
    EXPECT_EQ(call(testing::remote_page_url("main-app-regional"), "get_pause_animations_on_focus_loss_enabled"),
              Json(true));

    EXPECT_EQ(call(start, "get_start_on_windows_enabled"), Json(false));
    EXPECT_EQ(call(testing::remote_page_url("main-app"), "set_start_on_windows_enabled", {{"enabled", true}}), Json(true));
    EXPECT_TRUE(shell.autostart_.enabled);
    shell.autostart_.query_error = "Access is denied. (os error 5)";
    EXPECT_EQ(call(start, "get_start_on_windows_enabled").error(), "Access is denied. (os error 5)");
}

TEST_F(Wired, PostUpdateMarker) {
    EXPECT_EQ(call(start, "arm_post_update_foreground", {{"targetVersion", "0.1.32"}}), Json(nullptr));
    const auto marker = *post_update_marker_path(shell);
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_EQ(call(start, "clear_post_update_foreground", Json::array()), Json(nullptr));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(call(start, "arm_post_update_foreground", {{"targetVersion", 32}}).error(),
              "invalid args `targetVersion` for command `arm_post_update_foreground`: invalid type: an integer, "
              "expected a string");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Wired, StateIsLookedUpBeforeArguments) {
    // No DesktopWindowState registered.
    const auto expected = state_missing_text("set_close_to_tray_enabled");
    EXPECT_EQ(call(start, "set_close_to_tray_enabled", {{"enabled", "yes"}}).error(), expected);
    EXPECT_EQ(ipc.call("main", start, "set_close_to_tray_enabled", RawBytes{"x"}).error(), expected);
    EXPECT_NE(expected.find("`state`"), std::string::npos);
    EXPECT_NE(expected.find("`set_close_to_tray_enabled`"), std::string::npos);
    EXPECT_EQ(call(start, "get_pause_animations_on_focus_loss_enabled").error(),
              state_missing_text("get_pause_animations_on_focus_loss_enabled"));
    EXPECT_FALSE(std::filesystem::exists(*desktop_preferences_path(shell)));
}

TEST_F(Wired, ArgumentErrorsAndPayloadKinds) {
    manage();
    EXPECT_EQ(call(start, "set_close_to_tray_enabled", {{"enabled", nullptr}}).error(),
              "invalid args `enabled` for command `set_close_to_tray_enabled`: invalid type: null, expected a boolean");
    EXPECT_EQ(call(start, "set_close_to_tray_enabled", Json::object()).error(),
              "invalid args `enabled` for command `set_close_to_tray_enabled`: command set_close_to_tray_enabled "
              "missing required key enabled");
    // A payload that is not an object has no members.
    EXPECT_EQ(call(start, "set_close_to_tray_enabled", Json::array({false})).error(),
              "invalid args `enabled` for command `set_close_to_tray_enabled`: command set_close_to_tray_enabled "
              "missing required key enabled");
    EXPECT_EQ(ipc.call("main", start, "set_close_to_tray_enabled", RawBytes{"\x01\x02"}).error(),
              "invalid args `enabled` for command `set_close_to_tray_enabled`: command set_close_to_tray_enabled "
              "expected a value for key enabled but the IPC call used a bytes payload");
    // Commands without named arguments take either payload kind.
    auto bytes = ipc.call("main", start, "get_close_to_tray_enabled", RawBytes{"\xff"});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::get<Json>(*bytes), Json(true));
    EXPECT_EQ(call(start, "get_close_to_tray_enabled", Json("text")), Json(true));
    EXPECT_TRUE(state->closeToTray.load());
    EXPECT_EQ(ipc.deliveries(), 6u);
}

TEST_F(Wired, CommandsWithoutABodyAreNotFound) {
    const std::pair<const char*, std::string> unbuilt[] = {
        {"get_windows_idle_state", regional},  {"reset_webview_media_permissions", regional},
        {"native_media_cache_remove", regional}, {"native_media_cache_store", regional},
        {"probe_startup_routes", start},       {"game_activity_snapshot", regional},
        {"voice_overlay_begin", regional},     {"voice_overlay_snapshot", testing::overlay_page_url()},
    };
    for (const auto& [command, url] : unbuilt) {
        if (find_own_command(command)->run != nullptr) continue;  // wired since
        const auto window = url == testing::overlay_page_url() ? "voice-overlay" : "main";
        EXPECT_EQ(ipc.call(window, url, command).error(), std::string("Command ") + command + " not found");
    }
}

// Async commands: the invocation leaves the UI thread whole, and the task alone answers.
TEST(DispatchCommand, AsyncCommandsAnswerOnceFromTheirTask) {
    TempDir dir;
    TestShell shell(dir.path());
    static std::promise<std::thread::id> ran_on;
    static std::atomic<int> runs{0};
    ran_on = {};
    auto thread_seen = ran_on.get_future();
    const OwnCommand command{"game_activity_set_detection", CommandMode::Async, [](Shell&, Invocation& invocation) {
                                 ++runs;
                                 ran_on.set_value(std::this_thread::get_id());
                                 auto enabled = CommandArgs(invocation).boolean("enabled");
                                 if (!enabled) {
                                     invocation.responder->reject(enabled.error());
                                     return;
                                 }
                                 invocation.responder->resolve(Json(*enabled));
                             }};
    std::atomic<int> answers{0};
    std::promise<Result<InvokeReply>> answer;
    auto answered = answer.get_future();
    Invocation invocation{.command = "game_activity_set_detection",
                          .payload = Json{{"enabled", "on"}},
                          .caller = {"main", testing::remote_page_url("regional-app")},
                          .responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) {
                              ++answers;
                              answer.set_value(std::move(reply));
                          })};
    EXPECT_TRUE(dispatch_own_command(&command, shell, invocation));
    // Moved whole into the task.
    EXPECT_FALSE(invocation.responder);
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NE(thread_seen.get(), std::this_thread::get_id());
    EXPECT_EQ(answered.get().error(),
              "invalid args `enabled` for command `game_activity_set_detection`: invalid type: a string, expected a "
              "boolean");
    shell.runtime().shutdown();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(runs.load(), 1);
}

TEST(DispatchCommand, AsyncTaskThatNeverAnswersStillRejectsOnce) {
    TempDir dir;
    TestShell shell(dir.path());
    const OwnCommand silent{"probe_startup_routes", CommandMode::Async, [](Shell&, Invocation&) {}};
    std::atomic<int> answers{0};
    std::string error;
    Invocation invocation{.command = "probe_startup_routes",
                          .responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) {
                              ++answers;
                              error = reply.error();
                          })};
    EXPECT_TRUE(dispatch_own_command(&silent, shell, invocation));
    shell.runtime().shutdown();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(error, "The command ended without an answer.");
}

}  // namespace
}  // namespace quorvalen
