// Game activity in the running program on a virtual display: the regional application's page
// (a loopback HTTPS server reached through a CONNECT relay under the application's host name)
// switches the running-applications watch on and is refused an empty catalog and a catalog sync
// that cannot reach its host; a copy of sleep(1) started under a catalog game's
// path becomes the current game in a snapshot event, is saved in Registered Games, and its end
// clears the current game.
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
#include "service_page_host.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";

// Reports every snapshot event as "GAME snapshot=<json of what the test checks>" and the watch
// switch as "GAME watching=<answer>", through the page API the regional application has.
std::string page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + ";\n" + R"JS((async () => {
  const log = (key, value) => console.log('GAME ' + key + '=' + value);
  const S = window.QuorvalenShell;
  if (location.protocol === 'quorvalen:') { location.href = APP_URL; return; }
  if (location.href !== APP_URL) return;
  try {
    await S.event.listen('game-activity:native-snapshot', (event) => {
      const snapshot = event.payload || {};
      const registered = (snapshot.registeredGames || []).filter((game) =>
          String(game.gameIdentity || game.id || '').startsWith('catalog:stardew-valley:'));
      log('snapshot', JSON.stringify({
        current: snapshot.current ? snapshot.current.name : null,
        startedAt: snapshot.current ? snapshot.current.startedAt : null,
        registeredRunning: registered.length > 0 && registered.every((game) => game.running === true),
        hasProcesses: Array.isArray(snapshot.runningProcesses),
        listed: (snapshot.runningProcesses || []).some((p) => JSON.stringify(p).includes('Stardew Valley.exe')),
      }));
    });
    log('watching', JSON.stringify(await S.core.invoke('game_activity_set_running_watch', {enabled: true})));
    const refusal = async (command, args) => {
      try { await S.core.invoke(command, args); return 'resolved'; } catch (e) { return String(e); }
    };
    log('apply-empty', await refusal('game_activity_apply_catalog', {catalogJson: ''}));
    log('sync', await refusal('game_activity_sync_catalog', {}));
  } catch (e) {
    log('error', e);
  }
})();)JS";
}

struct GameActivityEndToEnd : ::testing::Test {
    VirtualDisplay display;
    testing::TempDir home;
    ServicePageHost service{kAppHost};
    std::unique_ptr<ChildProcess> program;
    std::string output;

    // The next "GAME key=value" line for which `wanted` holds, or nothing by the deadline.
    std::optional<std::string> wait_for(const std::string& key, const std::function<bool(const std::string&)>& wanted,
                                        std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (const auto line = program->read_line(deadline)) {
            output += *line + "\n";
            const auto entry = console_entry(*line, "GAME");
            if (!entry) continue;
            if (entry->first == "error") ADD_FAILURE() << "the page failed: " << entry->second;
            if (entry->first == key && wanted(entry->second)) return entry->second;
        }
        return std::nullopt;
    }

    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            program->wait(std::chrono::steady_clock::now() + 30s);
        }
        std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/game_activity_e2e.log") << output;
    }
};

TEST_F(GameActivityEndToEnd, ARunningCatalogGameBecomesTheCurrentGameAndItsEndClearsIt) {
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ASSERT_TRUE(service.ready());
    const auto settings_path = service.write_settings(home.path(), page_script());
    {
        // The program's own requests (publisher, catalog, update check) stay on this machine: a
        // loopback port where nothing listens refuses them at once.
        std::ifstream in(settings_path);
        auto settings = Json::parse(in);
        for (const auto host : {deployment::host_regional_app, deployment::host_main_app,
                                deployment::host_update_download, deployment::host_main_download}) {
            settings["connectTo"][std::string(host)] = 1;
        }
        std::ofstream(settings_path) << settings.dump();
    }
    ChildProcess::Options options;
    options.capture_output = true;
    options.env = program_environment(display.name(), home.path(), settings_path);
    program = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(wait_for("watching", [](const std::string&) { return true; }, 60s))
        << "the page did not switch the watch on; output:\n" << output;

    const auto any = [](const std::string&) { return true; };
    EXPECT_EQ(wait_for("apply-empty", any, 30s), std::optional<std::string>(game_activity::kCatalogInvalidText));
    // The catalog host is a loopback port where nothing listens.
    EXPECT_EQ(wait_for("sync", any, 30s),
              std::optional<std::string>(game_activity::kCatalogSyncFailedText));

    const fs::path image = home.path() / "Games" / "Stardew Valley" / "Stardew Valley.exe";
    fs::create_directories(image.parent_path());
    fs::copy_file("/bin/sleep", image);
    const auto started = std::chrono::system_clock::now();
    auto game = std::make_unique<ChildProcess>(std::vector<std::string>{image.string(), "120"}, ChildProcess::Options{});
    ASSERT_TRUE(game->started());

    // A scan runs every 5 s; the bound only ends a wait that would otherwise never end.
    const auto playing = wait_for("snapshot", [](const std::string& text) {
        const auto seen = Json::parse(text, nullptr, false);
        return seen.is_object() && seen["current"] == "Stardew Valley";
    }, 20s);
    ASSERT_TRUE(playing) << "no snapshot named the game; output:\n" << output;
    const auto seen = Json::parse(*playing);
    EXPECT_TRUE(seen["registeredRunning"].get<bool>()) << *playing;
    EXPECT_TRUE(seen["listed"].get<bool>()) << *playing;
    if (seen["startedAt"].is_number()) {
        const auto started_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
        EXPECT_NEAR(seen["startedAt"].get<double>(), static_cast<double>(started_ms), 2000.0) << *playing;
    }

    const fs::path registered = home.path() / "config" / "example.quorvalen.app" / "registered-games-v1.json";
    std::ifstream file(registered);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("stardew-valley"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(registered.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    game->signal(SIGKILL);
    EXPECT_TRUE(game->wait(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(wait_for("snapshot", [](const std::string& text) {
        const auto seen = Json::parse(text, nullptr, false);
        return seen.is_object() && seen["current"].is_null();
    }, 20s)) << "the game's end did not clear the current game; output:\n" << output;

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    program.reset();
}

}  // namespace
}  // namespace quorvalen::e2e
