// A remote page that cannot be loaded in window main, on a virtual display: the program's own
// failed-load page shows instead, with the host and the engine's reason; "Try again" loads the
// address again and "Back to start page" opens the start page. A load that only gave way to
// another navigation shows nothing. Leaves screenshots of the page in both themes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "child_process.hpp"
#include "fakes/loopback_socket.hpp"
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "screenshot.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

// A loopback TCP port: listening but never answering (a load that hangs), or closed (refused).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(testing::bind_loopback(port_, listening)) {
        // Bound but closed again: nothing answers there.
        if (!listening && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LoopbackPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;
    int fd_ = -1;
};

// Reports what each page shows. On the first start page it first begins a load that never
// answers and replaces it by the failing one, so the cancelled load comes first.
std::string page_script(const std::string& hanging_url, const std::string& failing_url) {
    return "const HANGING = " + Json(hanging_url).dump() + ", FAILING = " + Json(failing_url).dump() + ";\n" + R"JS(
(() => {
  const log = (key, value) => console.log('FAILED ' + key + '=' + value);
  if (location.protocol !== 'quorvalen:') return;
  if (location.pathname === '/index.html') {
    if (sessionStorage.getItem('started')) { log('start-page', 'again'); return; }
    sessionStorage.setItem('started', 'yes');
    location.href = HANGING;
    setTimeout(() => { location.href = FAILING; }, 1500);
  } else if (location.pathname === '/load-failed.html') {
    const reason = document.getElementById('failedReason');
    const report = () => {
      if (!reason.textContent) { setTimeout(report, 50); return; }
      log('url', new URLSearchParams(location.search).get('url'));
      log('host', document.getElementById('failedHost').textContent);
      log('reason', reason.textContent);
      log('shown', 'yes');
    };
    report();
  }
})();)JS";
}

// One start of the program whose first page goes to `failing_url`.
class FailedLoadRun {
public:
    FailedLoadRun(const VirtualDisplay& display, const std::string& failing_url, bool dark)
        : display_(display.name()), x_(display.name()) {
        const auto settings = home_.path() / "test-settings.json";
        const std::string hanging_url = "https://127.0.0.1:" + std::to_string(hanging_.port()) + "/";
        std::ofstream(settings) << Json{{"pageScript", page_script(hanging_url, failing_url)}}.dump();
        ChildProcess::Options options;
        options.capture_output = true;
        options.env = program_environment(display_, home_.path(), settings);
        options.env["no_proxy"] = "127.0.0.1,localhost";
        if (dark) options.env["GTK_THEME"] = "Adwaita:dark";
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
    }

    ~FailedLoadRun() {
        program_->signal(SIGTERM);
        program_->wait(std::chrono::steady_clock::now() + 30s);
    }

    // Reads the program's output until `key` has been reported `count` times in all.
    bool wait_for(const std::string& key, std::size_t count, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (reports_.count(key) < count) {
            const auto line = program_->read_line(deadline);
            if (!line) return false;
            output_ += *line + "\n";
            if (auto entry = console_entry(*line, "FAILED")) reports_.insert(*entry);
        }
        return true;
    }
    std::vector<std::string> reported(const std::string& key) const {
        std::vector<std::string> values;
        for (auto [at, end] = reports_.equal_range(key); at != end; ++at) values.push_back(at->second);
        return values;
    }
    const std::string& output() const { return output_; }

    // The user's keys in window main, which shows the failed-load page.
    void press(const std::string& keys) {
        std::optional<::Window> main;
        ASSERT_TRUE(eventually(
            [&] { return (main = x_.find(program_->pid(), "Quorvalen")).has_value(); }, 30s));
        const std::string command = "DISPLAY=" + display_ + " xdotool windowactivate --sync " +
                                    std::to_string(*main) + " key --delay 300 " + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A screenshot in the test's artifacts; its mean grey level.
    double screenshot(const std::string& name) {
        const std::string file = std::string(QUORVALEN_ARTIFACTS) + "/" + name;
        EXPECT_TRUE(take_screenshot(display_, file));
        return mean_brightness(file);
    }

private:
    std::string display_;
    testing::TempDir home_;
    LoopbackPort hanging_{true};
    X11Windows x_;
    std::unique_ptr<ChildProcess> program_;
    std::multimap<std::string, std::string> reports_;
    std::string output_;
};

TEST(FailedLoad, AnUnreachableHostShowsTheProgramsPageWhoseButtonsRetryAndGoBack) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    LoopbackPort closed(false);
    const std::string host = "127.0.0.1:" + std::to_string(closed.port());
    const std::string failing_url = "https://" + host + "/?client=desktop";
    FailedLoadRun run(display, failing_url, false);

    ASSERT_TRUE(run.wait_for("shown", 1, 120s)) << "no failed-load page; output:\n" << run.output();
    EXPECT_EQ(run.reported("host"), std::vector<std::string>{"Address: " + host});
    const auto reason = run.reported("reason").front();
    EXPECT_TRUE(reason.starts_with("Reason: ") && reason != "Reason: unknown") << reason;
    EXPECT_GT(run.screenshot("failed-load-unreachable-light.png"), 0.3) << "not the light theme";

    // "Try again" is the first control: the address is loaded again and fails again.
    ASSERT_NO_FATAL_FAILURE(run.press("Tab Return"));
    ASSERT_TRUE(run.wait_for("shown", 2, 60s)) << "Try again showed nothing; output:\n" << run.output();
    ASSERT_NO_FATAL_FAILURE(run.press("Tab Tab Return"));
    EXPECT_TRUE(run.wait_for("start-page", 1, 60s)) << "no way back to the start page; output:\n" << run.output();
    // The cancelled load that came first never showed the page.
    EXPECT_EQ(run.reported("url"), (std::vector<std::string>{failing_url, failing_url}));
}

TEST(FailedLoad, ACertificateErrorShowsTheProgramsPage) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    testing::TestCertificateAuthority untrusted("Untrusted Test CA");
    testing::TlsTestServer server(untrusted.issue_server_certificate({"localhost"}),
                                  [](testing::TestConnection& connection) { connection.handshake(); });
    const std::string host = "localhost:" + std::to_string(server.port());
    const std::string failing_url = "https://" + host + "/";
    FailedLoadRun run(display, failing_url, false);

    ASSERT_TRUE(run.wait_for("shown", 1, 120s)) << "no failed-load page; output:\n" << run.output();
    EXPECT_EQ(run.reported("url"), std::vector<std::string>{failing_url});
    EXPECT_EQ(run.reported("host"), std::vector<std::string>{"Address: " + host});
    const auto reason = run.reported("reason").front();
    EXPECT_TRUE(reason.starts_with("Reason: ") && reason != "Reason: unknown") << reason;
    EXPECT_GT(run.screenshot("failed-load-certificate-light.png"), 0.3) << "not the light theme";
}

TEST(FailedLoad, ThePageFollowsTheDarkTheme) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    LoopbackPort closed(false);
    FailedLoadRun run(display, "https://127.0.0.1:" + std::to_string(closed.port()) + "/", true);

    ASSERT_TRUE(run.wait_for("shown", 1, 120s)) << "no failed-load page; output:\n" << run.output();
    EXPECT_LT(run.screenshot("failed-load-unreachable-dark.png"), 0.3) << "not the dark theme";
}

}  // namespace
}  // namespace quorvalen::e2e
