// Starts the built program on a virtual display with a test page script that calls the bridge,
// checks the answers, takes a screenshot of the start page and ends the program with SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "loopback_http_server.hpp"
#include "program_console.hpp"
#include "screenshot.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFrameScript = R"JS(
fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}})
  .then(r => r.text()).then(t => parent.postMessage('NAME=' + t, '*'), e => parent.postMessage('NAME=fetch failed: ' + e, '*'));
)JS";

std::string frame_script(const std::string& name) {
    std::string script = kFrameScript;
    for (auto at = script.find("NAME"); at != std::string::npos; at = script.find("NAME", at)) script.replace(at, 4, name);
    return script;
}

std::string page_script(const std::string& base) {
    return R"JS((async () => {
  const log = (key, value) => console.log('SMOKE ' + key + '=' + value);
  const S = window.QuorvalenShell;
  const base = ')JS" + base + R"JS(';
  if (location.protocol === 'quorvalen:' && location.search === '?phase=restart') {
    log('restarting', 'yes');
    await S.process.relaunch();
  } else if (location.protocol === 'quorvalen:') {
    log('page', location.href);
    log('user-agent', navigator.userAgent);
    log('size', innerWidth + 'x' + innerHeight);
    try { log('granted', JSON.stringify(await S.app.getVersion())); } catch (e) { log('granted', 'rejected: ' + e); }
    try { await S.core.invoke('get_windows_idle_state'); log('refused', 'resolved'); } catch (e) { log('refused', e); }
    const event = new Promise(resolve => {
      S.event.listen('smoke-event', e => resolve(e.payload)).then(() => S.event.emit('smoke-event', {n: 1}));
    });
    log('event', JSON.stringify(await event));
    const frames = new Promise(resolve => {
      const got = {};
      addEventListener('message', m => {
        const text = String(m.data);
        const cut = text.indexOf('=');
        got[text.slice(0, cut)] = text.slice(cut + 1);
        if (Object.keys(got).length === 2) resolve(got);
      });
    });
    const sandboxed = document.createElement('iframe');
    sandboxed.sandbox = 'allow-scripts';
    sandboxed.srcdoc = '<script>' + )JS" +
           Json(frame_script("sandboxed")).dump() + R"JS( + '<' + '/script>';
    document.body.appendChild(sandboxed);
    const foreign = document.createElement('iframe');
    foreign.src = base + '/frame';
    document.body.appendChild(foreign);
    const answers = await frames;
    log('sandboxed-frame', answers.sandboxed);
    log('foreign-frame', answers.foreign);
    log('start-done', 'yes');
    await fetch(base + '/go');
    location.href = base + '/remote';
  } else if (location.pathname === '/remote') {
    log('remote-api', typeof S);
    try { await S.app.getVersion(); log('remote', 'resolved'); } catch (e) { log('remote', e); }
    log('done', 'yes');
    location.href = 'quorvalen://localhost/index.html?phase=restart';
  }
})();)JS";
}


std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    pclose(pipe);
    return output;
}

TEST(Smoke, StartPageBridgeAndExit) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";

    const std::string frame_page = "<!doctype html><script>" + frame_script("foreign") + "</script>";
    LoopbackHttpServer server({{"/frame", {"text/html", frame_page}},
                               {"/remote", {"text/html", "<!doctype html><title>remote</title><p>remote page</p>"}}},
                              "/go");
    ASSERT_GT(server.port(), 0);

    testing::TempDir home;
    const auto settings_path = home.path() / "test-settings.json";
    std::ofstream(settings_path) << Json{{"pageScript", page_script(server.base_url())}}.dump();

    ProgramConsole console(QUORVALEN_PROGRAM, display.name(), home.path(), settings_path, "SMOKE");
    ASSERT_TRUE(console.started());
    ChildProcess& program = console.program();
    auto& seen = console.seen();
    const std::string& output = console.output();
    const auto wait_for = [&](const std::string& key, std::chrono::seconds limit) { return console.wait_for(key, limit); };

    ASSERT_TRUE(wait_for("start-done", 90s)) << "the start page did not finish its checks; output:\n" << output;
    EXPECT_EQ(seen["page"], "quorvalen://localhost/index.html");
    EXPECT_EQ(seen["user-agent"],
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
              "Safari/537.36 QuorvalenApp/" + std::string(deployment::version));
    // A first start has no saved window state: the configured 1200 by 800.
    EXPECT_EQ(seen["size"], "1200x800");
    EXPECT_EQ(seen["granted"], "\"" + std::string(deployment::version) + "\"");
    EXPECT_EQ(seen["refused"], "Command get_windows_idle_state not allowed by ACL");
    EXPECT_EQ(seen["event"], R"({"n":1})");
    // The bridge answers only the origin of the page its web view shows: a frame of another origin
    // cannot even read the refusal.
    EXPECT_TRUE(seen["sandboxed-frame"].starts_with("fetch failed: ")) << seen["sandboxed-frame"];
    EXPECT_TRUE(seen["foreign-frame"].starts_with("fetch failed: ")) << seen["foreign-frame"];

    const std::string screenshot = std::string(QUORVALEN_ARTIFACTS) + "/smoke-start-page.png";
    ASSERT_TRUE(take_screenshot(display.name(), screenshot));
    // The start page is light; a missing window or a blank screen is black.
    EXPECT_GT(mean_brightness(screenshot), 0.3);

    // The window cannot be made smaller than 880 by 600.
    const std::string xdotool = "DISPLAY=" + display.name() + " timeout 10 xdotool search --name '^Quorvalen$' ";
    std::system((xdotool + "windowsize --sync %@ 400 300 >/dev/null 2>&1").c_str());
    const auto geometry = command_output(xdotool + "getwindowgeometry %@ 2>/dev/null");
    EXPECT_NE(geometry.find("Geometry: 880x600"), std::string::npos) << geometry;

    server.release_gate();
    ASSERT_TRUE(wait_for("done", 60s)) << "the remote page did not report; output:\n" << output;
    EXPECT_EQ(seen["remote-api"], "object");
    EXPECT_EQ(seen["remote"], "Command plugin:app|version not allowed by ACL");

    // The start page asks for a restart: the exit sequence runs and the program starts again (same
    // process id after exec), with a fresh start page that then waits at the closed gate.
    ASSERT_TRUE(wait_for("restarting", 30s)) << "no restart was asked for; output:\n" << output;
    seen.erase("page");
    ASSERT_TRUE(wait_for("page", 60s)) << "the program did not come back after the restart; output:\n" << output;

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    console.read_rest(1s);
    std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/smoke-output.txt") << output;
    // Once before the restart's exec and once at the end.
    std::size_t joined = 0;
    for (auto at = output.find("exit sequence: workers joined"); at != std::string::npos;
         at = output.find("exit sequence: workers joined", at + 1)) {
        ++joined;
    }
    EXPECT_EQ(joined, 2u) << output;
}

}  // namespace
}  // namespace quorvalen::e2e
