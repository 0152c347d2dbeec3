// A service page (a loopback HTTPS server reached through a CONNECT relay under the service's
// host name) opens a window of its own with create_webview_window: a real top-level window shows
// the page, whose calls the grant table refuses, the window-state file remembers it, and it ends
// with the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "program_console.hpp"
#include "service_page_host.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";

std::string page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + ";\n" + R"JS((async () => {
  const log = (key, value) => console.log('POPOUT ' + key + '=' + JSON.stringify(value));
  const S = window.QuorvalenShell;
  const call = (command, args) => S.core.invoke(command, args || {}).catch((e) => 'rejected: ' + e);
  if (location.protocol === 'quorvalen:') {
    location.href = APP_URL;
  } else if (location.pathname === '/') {
    log('taken', await call('plugin:webview|create_webview_window',
                            { options: { label: 'main', url: APP_URL + 'popout' } }));
    log('elsewhere', await call('plugin:webview|create_webview_window',
                                { options: { label: 'popout', url: 'https://example.com/' } }));
    log('created', await call('plugin:webview|create_webview_window',
                              { options: { label: 'popout', url: APP_URL + 'popout?n=1', title: 'Quorvalen popout',
                                           width: 500, height: 400 } }));
    log('webviews', await call('plugin:webview|get_all_webviews'));
  } else if (location.pathname === '/popout') {
    log('popout-page', location.href);
    log('popout-size', innerWidth + 'x' + innerHeight);
    log('popout-call', await call('plugin:window|title'));
  }
})();)JS";
}

TEST(WebviewWindowEndToEnd, AServicePageOpensAWindowOfItsOwn) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";

    testing::TempDir home;
    ServicePageHost service(kAppHost);
    ASSERT_TRUE(service.ready());
    const auto settings_path = service.write_settings(home.path(), page_script());
    ProgramConsole console(QUORVALEN_PROGRAM, display.name(), home.path(), settings_path, "POPOUT");
    ASSERT_TRUE(console.started());
    ChildProcess& program = console.program();
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    ASSERT_TRUE(console.wait_for("popout-call", deadline) && console.wait_for("webviews", deadline))
        << "the pages did not report; output:\n" << console.output();
    std::map<std::string, Json> seen;
    for (const auto& [key, value] : console.seen()) seen[key] = Json::parse(value);
    EXPECT_EQ(seen["taken"], "rejected: a window with label `main` already exists");
    EXPECT_EQ(seen["elsewhere"], "rejected: A new window may show only https pages of the caller's own origin.");
    EXPECT_EQ(seen["created"], Json());
    // The program's own hidden overlay window has its web view too.
    EXPECT_EQ(seen["webviews"], Json::parse(R"([{"windowLabel":"main","label":"main"},
                                               {"windowLabel":"popout","label":"popout"},
                                               {"windowLabel":"voice-overlay","label":"voice-overlay"}])"));
    EXPECT_EQ(seen["popout-page"], kAppUrl + "popout?n=1");
    EXPECT_EQ(seen["popout-size"], "500x400");
    EXPECT_EQ(seen["popout-call"], "rejected: Command plugin:window|title not allowed by ACL");

    X11Windows x11(display.name());
    ASSERT_TRUE(x11.connected());
    std::optional<::Window> popout;
    EXPECT_TRUE(eventually([&] { return (popout = x11.find(program.pid(), "Quorvalen popout")).has_value(); }, 10s));
    if (popout) {
        EXPECT_TRUE(x11.viewable(*popout));
    }

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    const auto state = parse_strict_json(
        [&] {
            std::ifstream in(home.path() / "config" / deployment::identifier / ".window-state.json");
            return std::string(std::istreambuf_iterator<char>(in), {});
        }());
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->contains("popout")) << state->dump();
    EXPECT_EQ((*state)["popout"]["width"], 500);
    EXPECT_EQ((*state)["popout"]["height"], 400);
}

}  // namespace
}  // namespace quorvalen::e2e
