// Game activity in the running program on a virtual display, on the service road: the start page
// runs its real start against loopback servers and opens the regional application, whose page
// the test drives step by step. A copy of sleep(1) started under a catalog game's path becomes the
// current game in a snapshot event, is saved in Registered Games and published under the page's
// session, and every command answers once; its end clears the current game and the publication.
// After a reload the events carry no process list (a Windows build of a catalog game under Wine,
// when Wine and MinGW are installed); on the global application the commands are refused and no
// event arrives. SIGTERM ends the program with 0 after its game-activity threads ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "game_activity/catalog_validation.hpp"
#include "game_activity/registered_games_texts.hpp"
#include "game_activity/worker_texts.hpp"
#include "harness/find_program.hpp"
#include "process_tree.hpp"
#include "program_environment.hpp"
#include "service_road_run.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAppHost(deployment::host_regional_app);
const std::string& kStartUrl = kRegionalStartUrl;
constexpr std::string_view kToken = "e2e-session-token";
const std::string kGlobalUrl = "https://" + std::string(deployment::host_main_app) + "/?client=desktop";
constexpr std::string_view kPublishPath = "/api/game-activity/current";
constexpr const char* kListen = R"JS(
  await shell.event.listen('game-activity:native-snapshot', (event) => report('snapshot', event.payload));
  return true;)JS";

struct GameActivityEndToEnd : ServiceRoadRun {
    fs::path wine_prefix;

    void TearDown() override {
        stop_wine();
        ServiceRoadRun::TearDown();
    }

    // The page's answer to `javascript`; a failed test when none came.
    StepReply step(const std::string& javascript) {
        const auto reply = road.run(javascript, 30s);
        if (!reply) {
            ADD_FAILURE() << "the page did not answer: " << javascript;
            return {};
        }
        return *reply;
    }
    StepReply invoke(const std::string& command, const Json& args) {
        return step("return await shell.core.invoke(" + Json(command).dump() + ", " + args.dump() + ");");
    }
    // The sentence a command was refused with, or "resolved".
    std::string refusal(const std::string& command, const Json& args) {
        const auto reply = invoke(command, args);
        return reply.ok ? "resolved" : reply.error;
    }
    std::optional<Json> snapshot_where(const std::function<bool(const Json&)>& wanted, std::chrono::seconds limit) {
        return road.wait_for_report("snapshot", wanted, limit);
    }
    // A copy of sleep(1) under a catalog game's path.
    std::unique_ptr<ChildProcess> start_game() {
        const fs::path image = home.path() / "Games" / "Stardew Valley" / "Stardew Valley.exe";
        if (!fs::exists(image)) {
            fs::create_directories(image.parent_path());
            fs::copy_file("/bin/sleep", image);
        }
        return std::make_unique<ChildProcess>(std::vector<std::string>{image.string(), "120"}, ChildProcess::Options{});
    }
    void stop_wine() {
        if (wine_prefix.empty()) return;
        ChildProcess::Options stop;
        stop.env = {{"WINEPREFIX", wine_prefix.string()}};
        ChildProcess server({"wineserver", "-k"}, stop);
        server.wait(std::chrono::steady_clock::now() + 30s);
        wine_prefix.clear();
    }
};

bool names_current(const Json& snapshot, const std::string& name) {
    return snapshot.is_object() && snapshot.contains("current") && snapshot["current"].is_object() &&
           snapshot["current"].value("name", std::string()) == name;
}

bool clears_current(const Json& snapshot) {
    return snapshot.is_object() && snapshot.contains("current") && snapshot["current"].is_null();
}

// The Registered Games entry of a catalog game in a snapshot.
Json catalog_entry(const Json& snapshot, const std::string& catalog_id) {
    for (const auto& entry : snapshot.value("registeredGames", Json::array())) {
        if (entry.value("id", std::string()).starts_with("catalog:" + catalog_id + ":")) return entry;
    }
    return nullptr;
}

bool publishes(const RoadRequest& request, bool with_game) {
    const auto sent = Json::parse(request.body, nullptr, false);
    return request.method == "PUT" && request.path() == kPublishPath && sent.is_object() && sent.contains("game") &&
           sent["game"].is_object() == with_game && (with_game || sent["game"].is_null());
}

// A Windows program that only sleeps, built with MinGW at `image`; false when it could not be.
bool build_windows_sleeper(const fs::path& compiler, const fs::path& image) {
    const auto source = image.parent_path() / "sleeper.c";
    fs::create_directories(image.parent_path());
    std::ofstream(source) << "#include <windows.h>\nint main(void) { Sleep(120000); return 0; }\n";
    ChildProcess build({compiler.string(), "-o", image.string(), source.string()}, ChildProcess::Options{});
    return build.started() && build.wait(std::chrono::steady_clock::now() + 120s) == std::optional<int>(0);
}

bool has_game_activity_thread(const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [](const std::string& name) { return name.starts_with("ga-"); });
}

TEST_F(GameActivityEndToEnd, TheRegionalApplicationFollowsAGameFromItsStartToItsEnd) {
    road.answer("PUT", std::string(kPublishPath), 204);

    // The start page's own road: the route probe reached both application hosts on loopback, and
    // main opened the regional application.
    ASSERT_NO_FATAL_FAILURE(start_program("game_activity_e2e.log"));
    for (const auto host : {deployment::host_regional_app, deployment::host_main_app}) {
        EXPECT_TRUE(road.wait_for_request([&](const RoadRequest& request) {
            return request.host == host && request.target == "/?client=desktop" &&
                   request.headers.contains("user-agent") && request.headers.at("user-agent").starts_with("Quorvalen/");
        }, 30s)) << "no route probe of " << host;
    }

    ASSERT_TRUE(step(kListen).ok);
    const auto watching = step("return await shell.core.invoke('game_activity_set_running_watch', {enabled: true});");
    ASSERT_TRUE(watching.ok) << watching.error;
    EXPECT_EQ(refusal("game_activity_apply_catalog", {{"catalogJson", ""}}), game_activity::kCatalogInvalidText);
    // The catalog path answers 404.
    EXPECT_EQ(refusal("game_activity_sync_catalog", Json::object()), game_activity::kCatalogSyncFailedText);
    EXPECT_TRUE(road.wait_for_request([](const RoadRequest& request) {
        return request.host == kAppHost && request.method == "GET" && request.path() == "/game-catalog.json";
    }, 30s)) << "the catalog was not asked for";
    const auto session = invoke("game_activity_set_session", {{"token", kToken}, {"publisherId", "e2e-publisher"}});
    EXPECT_TRUE(session.ok) << session.error;

    auto game = start_game();
    ASSERT_TRUE(game->started());
    const auto started = std::chrono::system_clock::now();

    // A scan runs every 5 s; the bound only ends a wait that would otherwise never end.
    const auto playing = snapshot_where([](const Json& s) { return names_current(s, "Stardew Valley"); }, 20s);
    ASSERT_TRUE(playing) << "no snapshot named the game";
    const auto entry = catalog_entry(*playing, "stardew-valley");
    ASSERT_TRUE(entry.is_object()) << playing->dump();
    EXPECT_TRUE(entry.value("running", false)) << entry.dump();
    bool listed = false;
    for (const auto& process : playing->value("runningProcesses", Json::array())) {
        listed = listed || process.value("executableName", std::string()) == "Stardew Valley.exe";
    }
    EXPECT_TRUE(listed) << playing->dump();
    const auto& current = (*playing)["current"];
    ASSERT_TRUE(current.contains("startedAt") && current["startedAt"].is_number()) << current.dump();
    const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
    EXPECT_NEAR(current["startedAt"].get<double>(), static_cast<double>(started_ms), 2000.0) << current.dump();

    const fs::path registered = home.path() / "config" / "example.quorvalen.app" / "registered-games-v1.json";
    std::ifstream file(registered);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("stardew-valley"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(registered.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // The publisher sends the game under the session's token.
    const auto published = road.wait_for_request([](const RoadRequest& r) { return publishes(r, true); }, 30s);
    ASSERT_TRUE(published) << "the game was not published";
    EXPECT_EQ(published->host, kAppHost);
    EXPECT_EQ(published->headers.at("authorization"), "Bearer " + std::string(kToken));
    const auto sent = Json::parse(published->body);
    EXPECT_EQ(sent["publisherId"], "e2e-publisher");
    EXPECT_EQ(sent["game"].value("name", std::string()), "Stardew Valley") << published->body;

    // The other commands, each answering once.
    const auto snapshot = invoke("game_activity_snapshot", Json::object());
    ASSERT_TRUE(snapshot.ok) << snapshot.error;
    EXPECT_TRUE(names_current(snapshot.value, "Stardew Valley")) << snapshot.value.dump();
    const auto running = invoke("game_activity_running", Json::object());
    ASSERT_TRUE(running.ok) << running.error;
    Json process;
    for (const auto& item : running.value.value("processes", Json::array())) {
        if (item.value("executableName", std::string()) == "Stardew Valley.exe") process = item;
    }
    ASSERT_TRUE(process.is_object()) << running.value.dump();
    EXPECT_EQ(process["processId"], game->pid());
    EXPECT_EQ(refusal("game_activity_register",
                      {{"processId", process["processId"]}, {"processKey", process["processKey"]}, {"name", "Stardew"}}),
              game_activity::kAlreadyRegisteredText);
    EXPECT_EQ(refusal("game_activity_remove", {{"gameId", entry["id"]}}), game_activity::kCannotRemoveCatalogGameText);
    EXPECT_EQ(refusal("game_activity_update", {{"gameId", "manual:gone"}, {"name", "Gone"}, {"shareEnabled", true}}),
              game_activity::kNoLongerExistsText);
    const auto paused = invoke("game_activity_set_catalog_sharing", {{"catalogId", "stardew-valley"}, {"shareEnabled", false}});
    ASSERT_TRUE(paused.ok) << paused.error;
    EXPECT_FALSE(catalog_entry(paused.value, "stardew-valley").value("shareEnabled", true)) << paused.value.dump();
    const auto shared = invoke("game_activity_set_catalog_sharing", {{"catalogId", "stardew-valley"}, {"shareEnabled", true}});
    ASSERT_TRUE(shared.ok) << shared.error;
    EXPECT_TRUE(catalog_entry(shared.value, "stardew-valley").value("shareEnabled", false)) << shared.value.dump();
    const auto detecting = invoke("game_activity_set_detection", {{"enabled", true}});
    EXPECT_TRUE(detecting.ok) << detecting.error;
    const auto publish = invoke("game_activity_publish_current", Json::object());
    EXPECT_TRUE(publish.ok) << publish.error;
    EXPECT_EQ(publish.value, (Json{{"ok", true}}));

    game->signal(SIGKILL);
    EXPECT_TRUE(game->wait(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(snapshot_where(clears_current, 20s)) << "the game's end did not clear the current game";
    EXPECT_TRUE(road.wait_for_request([](const RoadRequest& r) { return publishes(r, false); }, 30s))
        << "no clearing publication";

    // A reload ends the page's running-applications view: its events carry no process list.
    road.queue("setTimeout(() => location.reload(), 50); return true;");
    ASSERT_TRUE(road.wait_for_report("loaded", kPageLoad)) << "the page did not load again";
    ASSERT_TRUE(step(kListen).ok);
    if (const auto compiler = testing::find_program({"x86_64-w64-mingw32-gcc"}); compiler && testing::find_program({"wine"})) {
        // A Windows build of the game under Wine, in a prefix of its own.
        const auto image = home.path() / "Windows Games" / "Terraria" / "Terraria.exe";
        ASSERT_TRUE(build_windows_sleeper(*compiler, image));
        ChildProcess::Options wine_options;
        wine_options.env = display_environment(display.name());
        wine_options.env.insert({{"WINEPREFIX", (home.path() / "wine").string()},
                                 {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d"},
                                 {"WINEDEBUG", "-all"}});
        wine_options.stderr_file = "/dev/null";
        game = std::make_unique<ChildProcess>(std::vector<std::string>{"wine", image.string()}, wine_options);
        wine_prefix = home.path() / "wine";
        ASSERT_TRUE(game->started());
        // A fresh prefix takes a while to set up.
        const auto windows = snapshot_where([](const Json& s) { return names_current(s, "Terraria"); }, 180s);
        ASSERT_TRUE(windows) << "no snapshot named the game under Wine";
        EXPECT_FALSE(windows->contains("runningProcesses")) << windows->dump();
        EXPECT_TRUE(catalog_entry(*windows, "terraria").value("running", false)) << windows->dump();
        stop_wine();
    } else {
        game = start_game();
        const auto again = snapshot_where([](const Json& s) { return names_current(s, "Stardew Valley"); }, 20s);
        ASSERT_TRUE(again) << "no snapshot named the game after the reload";
        EXPECT_FALSE(again->contains("runningProcesses")) << again->dump();
    }
    game->signal(SIGKILL);
    game->wait(std::chrono::steady_clock::now() + 10s);
    EXPECT_TRUE(snapshot_where(clears_current, 20s)) << "the game's end did not clear the current game";

    // On the global application the access table refuses the command, and no event reaches it.
    road.queue("setTimeout(() => location.assign(" + Json(kGlobalUrl).dump() + "), 50); return true;");
    ASSERT_EQ(road.wait_for_report("loaded", kPageLoad), Json(kGlobalUrl));
    ASSERT_TRUE(step(R"JS(
      await shell.event.listen('game-activity:native-snapshot', (event) => report('global-snapshot', event.payload));
      return true;)JS").ok);
    EXPECT_EQ(refusal("game_activity_snapshot", Json::object()), "Command game_activity_snapshot not allowed by ACL");
    game = start_game();
    // Two scans and more.
    EXPECT_FALSE(road.wait_for_report("global-snapshot", 12s)) << "an event reached the global application";

    // SIGTERM ends the program cleanly, and its game-activity threads end before it does.
    EXPECT_TRUE(has_game_activity_thread(thread_names(program->pid())));
    program->signal(SIGTERM);
    const bool seen_without_workers = seen_running_without(
        program->pid(), [](const std::string& name) { return name.starts_with("ga-"); }, 30s);
    EXPECT_EQ(program->wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    EXPECT_TRUE(seen_without_workers) << "the program was not seen running without its game-activity threads";
}

}  // namespace
}  // namespace quorvalen::e2e
