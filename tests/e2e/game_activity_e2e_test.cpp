// Game activity in the running program on a virtual display, on the service road: the start page
// runs its real start against loopback servers and opens the regional application, whose page
// the test drives step by step. A copy of sleep(1) started under a catalog game's path becomes the
// current game in a snapshot event, is saved in Registered Games and published under the page's
// session; its end clears the current game and the publication.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "game_activity/catalog_validation.hpp"
#include "game_activity/worker_texts.hpp"
#include "program_environment.hpp"
#include "service_road.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAppHost(deployment::host_regional_app);
const std::string kStartUrl = "https://" + kAppHost + "/?client=desktop";
constexpr std::string_view kToken = "e2e-session-token";
constexpr std::string_view kPublishPath = "/api/game-activity/current";

struct GameActivityEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { isolation = enter_private_network(); }
    static inline NetworkIsolation isolation = NetworkIsolation::NotRoot;

    VirtualDisplay display;
    testing::TempDir home;
    ServiceRoad road;
    std::unique_ptr<ChildProcess> program;

    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            program->wait(std::chrono::steady_clock::now() + 30s);
        }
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
    // The sentence a command was refused with, or "resolved".
    std::string refusal(const std::string& command, const Json& args) {
        const auto reply = step("return await shell.core.invoke(" + Json(command).dump() + ", " + args.dump() + ");");
        return reply.ok ? "resolved" : reply.error;
    }
    std::optional<Json> snapshot_where(const std::function<bool(const Json&)>& wanted, std::chrono::seconds limit) {
        return road.wait_for_report("snapshot", wanted, limit);
    }
};

bool names_current(const Json& snapshot, const std::string& name) {
    return snapshot.is_object() && snapshot.contains("current") && snapshot["current"].is_object() &&
           snapshot["current"].value("name", std::string()) == name;
}

TEST_F(GameActivityEndToEnd, ARunningCatalogGameIsDetectedPublishedAndClearedOnItsEnd) {
    ASSERT_NE(isolation, NetworkIsolation::Failed) << "no private network namespace for a root run";
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ASSERT_TRUE(road.ready());
    road.answer("PUT", std::string(kPublishPath), 204);

    ChildProcess::Options options;
    options.stderr_file = std::string(QUORVALEN_ARTIFACTS) + "/game_activity_e2e.log";
    options.env = program_environment(display.name(), home.path(), road.write_settings(home.path()));
    program = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
    ASSERT_TRUE(program->started());

    // The start page's own road: the route probe reached both application hosts on loopback, and
    // main opened the regional application.
    ASSERT_EQ(road.wait_for_report("loaded", 90s), Json(kStartUrl)) << "the application did not open";
    for (const auto host : {deployment::host_regional_app, deployment::host_main_app}) {
        EXPECT_TRUE(road.wait_for_request([&](const RoadRequest& request) {
            return request.host == host && request.target == "/?client=desktop" &&
                   request.headers.contains("user-agent") && request.headers.at("user-agent").starts_with("Quorvalen/");
        }, 1s)) << "no route probe of " << host;
    }

    ASSERT_TRUE(step(R"JS(
      await shell.event.listen('game-activity:native-snapshot', (event) => report('snapshot', event.payload));
      return true;)JS").ok);
    const auto watching = step("return await shell.core.invoke('game_activity_set_running_watch', {enabled: true});");
    ASSERT_TRUE(watching.ok) << watching.error;

    EXPECT_EQ(refusal("game_activity_apply_catalog", {{"catalogJson", ""}}), game_activity::kCatalogInvalidText);
    EXPECT_EQ(refusal("game_activity_sync_catalog", Json::object()), game_activity::kCatalogSyncFailedText);

    const auto session = step("return await shell.core.invoke('game_activity_set_session', {token: '" +
                              std::string(kToken) + "', publisherId: 'e2e-publisher'});");
    EXPECT_TRUE(session.ok) << session.error;

    const fs::path image = home.path() / "Games" / "Stardew Valley" / "Stardew Valley.exe";
    fs::create_directories(image.parent_path());
    fs::copy_file("/bin/sleep", image);
    const auto started = std::chrono::system_clock::now();
    auto game = std::make_unique<ChildProcess>(std::vector<std::string>{image.string(), "120"}, ChildProcess::Options{});
    ASSERT_TRUE(game->started());

    // A scan runs every 5 s; the bound only ends a wait that would otherwise never end.
    const auto playing = snapshot_where([](const Json& s) { return names_current(s, "Stardew Valley"); }, 20s);
    ASSERT_TRUE(playing) << "no snapshot named the game";
    const auto& current = (*playing)["current"];
    bool registered_running = false;
    for (const auto& entry : (*playing)["registeredGames"]) {
        const auto id = entry.value("gameIdentity", entry.value("id", std::string()));
        if (id.starts_with("catalog:stardew-valley:")) registered_running = entry.value("running", false);
    }
    EXPECT_TRUE(registered_running) << playing->dump();
    bool listed = false;
    for (const auto& process : (*playing)["runningProcesses"]) listed = listed || process.dump().contains("Stardew Valley.exe");
    EXPECT_TRUE(listed) << playing->dump();
    if (current.contains("startedAt") && current["startedAt"].is_number()) {
        const auto started_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
        EXPECT_NEAR(current["startedAt"].get<double>(), static_cast<double>(started_ms), 2000.0) << current.dump();
    }

    const fs::path registered = home.path() / "config" / "example.quorvalen.app" / "registered-games-v1.json";
    std::ifstream file(registered);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("stardew-valley"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(registered.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // The publisher sends the game under the session's token.
    const auto published = road.wait_for_request([](const RoadRequest& request) {
        const auto body = Json::parse(request.body, nullptr, false);
        return request.method == "PUT" && request.path() == kPublishPath && body.is_object() &&
               body.contains("game") && body["game"].is_object();
    }, 30s);
    ASSERT_TRUE(published) << "the game was not published";
    EXPECT_EQ(published->host, kAppHost);
    EXPECT_EQ(published->headers.at("authorization"), "Bearer " + std::string(kToken));
    const auto body = Json::parse(published->body);
    EXPECT_EQ(body["publisherId"], "e2e-publisher");
    EXPECT_EQ(body["game"].value("name", std::string()), "Stardew Valley") << published->body;

    game->signal(SIGKILL);
    EXPECT_TRUE(game->wait(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(snapshot_where([](const Json& s) { return s.is_object() && s.contains("current") && s["current"].is_null(); }, 20s))
        << "the game's end did not clear the current game";
    EXPECT_TRUE(road.wait_for_request([&](const RoadRequest& request) {
        const auto sent = Json::parse(request.body, nullptr, false);
        return request.method == "PUT" && request.path() == kPublishPath && sent.is_object() && sent.contains("game") &&
               sent["game"].is_null();
    }, 30s)) << "no clearing publication";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
}

}  // namespace
}  // namespace quorvalen::e2e
