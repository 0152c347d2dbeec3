// The built program on a virtual display: the regional application (a loopback HTTPS server
// reached through a CONNECT relay under its host name) asks the overlay what it can do, reads its
// settings and begins a call; the start page is refused, and so is a snapshot from window main.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "program_console.hpp"
#include "service_page_host.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";

std::string page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + ";\n" + R"JS((async () => {
  const log = (key, value) => console.log('OVERLAYCMD ' + key + '=' + value);
  const S = window.QuorvalenShell;
  const attempt = async (key, command, args) => {
    try { log(key, JSON.stringify(await S.core.invoke(command, args))); } catch (e) { log(key + '-error', e); }
  };
  if (location.protocol === 'quorvalen:') {
    await attempt('start-page', 'voice_overlay_capabilities', {});
    location.href = APP_URL;
    return;
  }
  if (location.href !== APP_URL) return;
  await attempt('capabilities', 'voice_overlay_capabilities', {});
  await attempt('settings', 'voice_overlay_get_settings', {});
  await attempt('begin', 'voice_overlay_begin', {callId: 'e2e call'});
  await attempt('snapshot', 'voice_overlay_snapshot', {});
  log('done', 'yes');
})();)JS";
}

TEST(VoiceOverlayCommandEndToEnd, TheTrustedApplicationHearsWhatTheOverlayCanDo) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    testing::TempDir home;
    ServicePageHost service(kAppHost);
    ASSERT_TRUE(service.ready());
    const auto settings_path = service.write_settings(home.path(), page_script());
    ProgramConsole console(QUORVALEN_PROGRAM, display.name(), home.path(), settings_path, "OVERLAYCMD");
    ASSERT_TRUE(console.started());
    ChildProcess& program = console.program();
    ASSERT_TRUE(console.wait_for("done", 120s)) << "the service page did not finish; output:\n" << console.output();
    auto& seen = console.seen();
    const auto& output = console.output();

    EXPECT_EQ(seen["start-page-error"], "Command voice_overlay_capabilities not allowed by ACL");
    EXPECT_EQ(seen["snapshot-error"], "Command voice_overlay_snapshot not allowed by ACL");
    const auto capabilities = parse_strict_json(seen["capabilities"]);
    ASSERT_TRUE(capabilities) << output;
    EXPECT_EQ((*capabilities)["enabled"], true);
    EXPECT_EQ((*capabilities)["supportsCustomization"], true);
    // Available exactly when no failure was recorded; an unavailable overlay says why.
    const bool available = (*capabilities)["available"].get<bool>();
    // The program builds its overlay window at start, so nothing has failed.
    EXPECT_TRUE(available) << seen["capabilities"];
    EXPECT_EQ((*capabilities)["error"].is_null(), available) << seen["capabilities"];
    if (available) {
        EXPECT_EQ(seen["begin"], R"({"lease":1})");
    } else {
        EXPECT_TRUE((*capabilities)["error"].get<std::string>().starts_with("Overlay initialization failed: "))
            << seen["capabilities"];
        EXPECT_EQ(seen["begin-error"], "Native voice overlay is unavailable.");
    }
    EXPECT_EQ(seen["settings"],
              R"({"settings":{"enabled":true,"position":{"x":0,"y":0},"opacity":100,"avatarSize":"medium",)"
              R"("displayNames":"always","displayUsers":"active","maxUsers":25,"disabledGameIds":[]},"revision":1})");

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
}

}  // namespace
}  // namespace quorvalen::e2e
