// The program on a virtual display: the service page (a loopback HTTPS server reached through a
// CONNECT relay under the service's host name) stores a multi-megabyte blob with its headers in
// the media cache and reads back the same bytes; the start page is refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "config/deployment_settings.hpp"
#include "connect_relay.hpp"
#include "fakes/tls_test_server.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/sha256.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kBlobBytes = 8 * 1024 * 1024 + 3;
const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";
const std::string kMediaUrl = "https://" + kAppHost + "/media/e2e.webm?token=secret&b=2";
const std::string kCanonicalUrl = "https://" + std::string(deployment::host_main_download) + "/media/e2e.webm?b=2";

std::string page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + "; const MEDIA_URL = " + Json(kMediaUrl).dump() +
           "; const SIZE = " + std::to_string(kBlobBytes) + ";\n" + R"JS((async () => {
  const log = (key, value) => console.log('MEDIA ' + key + '=' + value);
  const S = window.QuorvalenShell;
  if (location.protocol === 'quorvalen:') {
    try { await S.core.invoke('native_media_cache_info', {ownerId: 'e2e owner'}); log('start-page', 'resolved'); }
    catch (e) { log('start-page', e); }
    location.href = APP_URL;
    return;
  }
  if (location.href !== APP_URL) return;
  const bytes = new Uint8Array(SIZE);
  for (let i = 0; i < SIZE; i++) bytes[i] = (Math.imul(i, 2654435761) >>> 13) & 255;
  try {
    const entry = await S.core.invoke('native_media_cache_store', bytes, {headers: {
      'x-quorvalen-media-url': MEDIA_URL,
      'x-quorvalen-owner-id': 'e2e%20owner',
      'x-quorvalen-content-type': 'video%2Fwebm',
      'x-quorvalen-expected-size': String(SIZE)}});
    log('stored', JSON.stringify(entry));
    const back = new Uint8Array(
        await S.core.invoke('native_media_cache_read', {url: MEDIA_URL, ownerId: 'e2e owner', expectedSize: SIZE}));
    let same = back.length === SIZE;
    for (let i = 0; same && i < SIZE; i++) same = back[i] === bytes[i];
    log('read-length', back.length);
    log('same', same);
  } catch (e) {
    log('error', e);
  }
  log('done', 'yes');
})();)JS";
}


TEST(MediaCacheEndToEnd, ServicePageStoresAndReadsBackABlob) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";

    testing::TempDir home;
    testing::TestCertificateAuthority authority;
    const auto identity = authority.issue_server_certificate({kAppHost});
    const auto certificate_file = home.path() / "service-certificate.pem";
    std::ofstream(certificate_file) << identity.certificate_pem;

    const std::string page_response = testing::http_response(
        200, "<!doctype html><title>service</title><p>service page</p>", "Content-Type: text/html\r\n");
    testing::TlsTestServer service(identity, [&](testing::TestConnection& connection) {
        while (connection.read_request()) {
            if (!connection.send(page_response)) return;
        }
    });
    ConnectRelay relay({{kAppHost + ":443", service.port()}});
    ASSERT_GT(relay.port(), 0);

    const auto settings_path = home.path() / "test-settings.json";
    std::ofstream(settings_path) << Json{{"pageScript", page_script()},
                                         {"webViewProxy", relay.url()},
                                         {"webViewCertificate",
                                          {{"file", certificate_file.string()}, {"hosts", Json::array({kAppHost})}}}}
                                        .dump();
    const auto data_home = home.path() / "data";
    ChildProcess::Options options;
    options.capture_output = true;
    options.env = program_environment(display.name(), home.path(), settings_path);
    ChildProcess program({QUORVALEN_PROGRAM}, options);
    ASSERT_TRUE(program.started());

    std::map<std::string, std::string> seen;
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (!seen.contains("done")) {
        const auto line = program.read_line(deadline);
        if (!line) break;
        output += *line + "\n";
        if (auto entry = console_entry(*line, "MEDIA")) seen.insert(*entry);
    }
    ASSERT_TRUE(seen.contains("done")) << "the service page did not finish; output:\n" << output;
    EXPECT_EQ(seen["start-page"], "Command native_media_cache_info not allowed by ACL");
    EXPECT_FALSE(seen.contains("error")) << seen["error"];
    EXPECT_EQ(seen["read-length"], std::to_string(kBlobBytes));
    EXPECT_EQ(seen["same"], "true");
    auto entry = parse_strict_json(seen["stored"]);
    ASSERT_TRUE(entry) << seen["stored"];
    EXPECT_EQ((*entry)["canonicalUrl"], kCanonicalUrl);
    EXPECT_EQ((*entry)["contentType"], "video/webm");
    EXPECT_EQ((*entry)["size"], kBlobBytes);

    const auto body = data_home / deployment::identifier / "media-cache-v1" / sha256_hex("e2e owner").substr(0, 32) /
                      (sha256_hex(kCanonicalUrl) + ".bin");
    EXPECT_EQ(fs::file_size(body), kBlobBytes);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
    while (auto line = program.read_line(std::chrono::steady_clock::now() + 1s)) output += *line + "\n";
    std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/media-cache-output.txt") << output;
}

}  // namespace
}  // namespace quorvalen::e2e
