// The start page's whole install road in the built program: the offer is shown, the user installs
// it, the program's file is replaced and the relaunch runs the new file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "fakes/minisign_signer.hpp"
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "download.quorvalen-regional.example";

// Clicks the install button once the offer is shown and reports every status the page shows.
constexpr const char* kPageScript = R"JS((() => {
  const log = (key, value) => console.log('UPDATE ' + key + '=' + value);
  const button = document.getElementById('updateButton');
  if (!button) return;
  let last = '';
  let clicked = false;
  setInterval(() => {
    const status = document.getElementById('status').textContent + ' | ' + document.getElementById('detail').textContent;
    if (status !== last) { last = status; log('status', status); }
    if (!clicked && !button.hidden && !button.disabled) {
      clicked = true;
      log('offer', status);
      button.click();
    }
  }, 50);
})();)JS";

std::string platform_key() {
    // The program names its platform after the kernel's machine name, as uname -m prints it.
    FILE* pipe = popen("uname -m", "r");
    char text[64] = {};
    const bool read = pipe != nullptr && std::fgets(text, sizeof text, pipe) != nullptr;
    if (pipe != nullptr) pclose(pipe);
    std::string machine = read ? text : "";
    while (!machine.empty() && (machine.back() == '\n' || machine.back() == '\r')) machine.pop_back();
    return "linux-" + machine;
}

TEST(UpdateInstall, OfferInstallAndRelaunchIntoTheNewFile) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";

    testing::TempDir home;
    const auto program = home.path() / "bin" / "quorvalen";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(QUORVALEN_PROGRAM, program);
    // What an install killed while it wrote leaves, and the name installs were once staged as.
    std::ofstream(program.parent_path() / ".quorvalen.update-Kill01") << "half a program";
    std::ofstream(program.parent_path() / ".quorvalen.update") << "an older version's half a program";

    // The new "program": a program of this machine that says it runs, and how it was started.
    const auto probe = read_whole_file(QUORVALEN_RELAUNCH_PROBE, std::size_t{64} << 20);
    ASSERT_TRUE(probe) << probe.error();
    const std::string new_program = *probe;
    testing::MinisignSigner signer;
    testing::TestCertificateAuthority ca;
    const auto ca_file = home.path() / "ca.pem";
    ca.write_certificate(ca_file);
    const std::string manifest =
        Json{{"version", "0.1.32"},
             {"notes", "Signed test release."},
             {"pub_date", "2026-12-01T10:00:00Z"},
             {"platforms",
              {{platform_key(),
                {{"url", std::string("https://") + kHost + "/packages/quorvalen-0.1.32"},
                 {"signature", encode_base64(signer.sign(new_program))}}}}}}
            .dump();
    testing::TlsTestServer server(ca.issue_server_certificate({kHost}), [&](testing::TestConnection& connection) {
        const auto request = connection.read_request();
        if (!request) return;
        if (request->starts_with("GET /desktop/latest.json ")) {
            connection.send(testing::http_response(200, manifest, "Content-Type: application/json\r\n"));
        } else if (request->starts_with("GET /packages/quorvalen-0.1.32 ")) {
            connection.send(testing::http_response(200, new_program));
        } else {
            connection.send(testing::http_response(404));
        }
        connection.hold();
    });

    const auto settings_path = home.path() / "test-settings.json";
    std::ofstream(settings_path) << Json{{"pageScript", kPageScript},
                                         {"caFile", ca_file.string()},
                                         {"connectTo", {{kHost, server.port()}}},
                                         {"updater", {{"publicKey", signer.public_key_setting()}}}}
                                        .dump();

    ChildProcess::Options options;
    options.capture_output = true;
    options.env = program_environment(display.name(), home.path(), settings_path);
    ChildProcess running({program.string()}, options);
    ASSERT_TRUE(running.started());

    std::string output;
    std::string offer;
    bool relaunched = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!relaunched) {
        const auto line = running.read_line(deadline);
        if (!line) break;
        output += *line + "\n";
        if (const auto at = line->find("UPDATE offer="); at != std::string::npos) offer = line->substr(at + 13);
        // The grant table gives the start page the updater: a refusal is a fault, never a skip.
        if (line->find("not allowed by ACL") != std::string::npos) {
            FAIL() << "the grant table refused the start page's updater: " << *line << "\noutput:\n" << output;
        }
        relaunched = line->find("RELAUNCHED new file " + program.string()) != std::string::npos;
    }
    std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/update-install-output.txt") << output;
    ASSERT_TRUE(relaunched) << "the new program did not run; output:\n" << output;
    EXPECT_EQ(offer, "Version 0.1.32 is available | Signed test release.");
    EXPECT_EQ(read_whole_file(program).value_or(""), new_program);
    // The install cleared the leftovers away and left its lock file beside the program.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path())) {
        names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, (std::set<std::string>{"quorvalen", ".quorvalen.update-lock"}));
    EXPECT_EQ(running.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));

    // The page armed the marker that the next start of the real program consumes.
    const auto marker = read_whole_file(home.path() / "data" / "example.quorvalen.app" / "post-update-foreground.json");
    ASSERT_TRUE(marker) << marker.error();
    EXPECT_NE(marker->find("\"targetVersion\": \"0.1.32\""), std::string::npos) << *marker;
}

}  // namespace
}  // namespace quorvalen::e2e
