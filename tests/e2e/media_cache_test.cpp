// The program on a virtual display: the service page (a loopback HTTPS server reached through a
// CONNECT relay under the service's host name) stores a multi-megabyte blob with its headers in
// the media cache and reads back the same bytes, piece by piece; the start page is refused, and so
// are a made-up piece of a body and one longer than a piece. A 1 GiB store ends as a valid entry
// whose bytes have the page's SHA-256.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "child_process.hpp"
#include "program_console.hpp"
#include "config/deployment_settings.hpp"
#include "service_page_host.hpp"
#include "shell/ipc/ipc_texts.hpp"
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
    // The rest of an answer goes only with a token the program handed out.
    const made_up = await fetch('ipc://localhost/.reply/' + '0'.repeat(32), {method: 'POST'});
    log('made-up-token', made_up.status + ' ' + await made_up.text());
    // A piece of a request body goes only to a call of this page that took the one before, and
    // has at most 1 MiB: a made-up token is refused, and so is a longer piece, which ends its call.
    const MiB = 1024 * 1024;
    const piece = (token, body) => fetch('ipc://localhost/.body/' + token, {method: 'POST', body, cache: 'no-store'});
    const stray = await piece('0'.repeat(32), new Uint8Array(40 * MiB));
    log('made-up-piece', stray.status + ' ' + await stray.text());
    const token = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
    const call = await fetch('ipc://localhost/native_media_cache_store', {method: 'POST', body: bytes.subarray(0, MiB),
        cache: 'no-store', headers: {'Content-Type': 'application/octet-stream', 'X-Quorvalen-Body-Length': String(3 * MiB),
        'X-Quorvalen-Body-Pieces': token, 'x-quorvalen-media-url': MEDIA_URL.replace('e2e.webm', 'e2e-long.webm'),
        'x-quorvalen-owner-id': 'e2e%20owner'}});
    log('pieced-call', call.status);
    const long = await piece(token, bytes.subarray(MiB, 3 * MiB));
    log('long-piece', long.status + ' ' + await long.text());
  } catch (e) {
    log('error', e);
  }
  log('done', 'yes');
})();)JS";
}


// A 1 GiB body the page builds fast: the 32-bit words i * 2654435761, little endian.
constexpr std::uint64_t kGibibyte = std::uint64_t{1} << 30;

std::string large_page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + "; const MEDIA_URL = " + Json(kMediaUrl).dump() +
           "; const SIZE = " + std::to_string(kGibibyte) + ";\n" + R"JS((async () => {
  const log = (key, value) => console.log('MEDIA ' + key + '=' + value);
  const S = window.QuorvalenShell;
  if (location.protocol === 'quorvalen:') { location.href = APP_URL; return; }
  if (location.href !== APP_URL) return;
  try {
    const words = new Uint32Array(SIZE / 4);
    for (let i = 0; i < words.length; i++) words[i] = Math.imul(i, 2654435761);
    const entry = await S.core.invoke('native_media_cache_store', new Uint8Array(words.buffer), {headers: {
      'x-quorvalen-media-url': MEDIA_URL, 'x-quorvalen-owner-id': 'e2e%20owner',
      'x-quorvalen-expected-size': String(SIZE)}});
    log('stored', JSON.stringify(entry));
    const found = await S.core.invoke('native_media_cache_lookup', {url: MEDIA_URL, ownerId: 'e2e owner', expectedSize: SIZE});
    log('lookup', JSON.stringify(found));
  } catch (e) {
    log('error', e);
  }
  log('done', 'yes');
})();)JS";
}

// SHA-256 over bytes handed over piece by piece, as 64 hexadecimal digits.
std::string sha256_of(const std::function<bool(const std::function<void(const char*, std::size_t)>&)>& pieces) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    if (!pieces([&](const char* data, std::size_t size) { EVP_DigestUpdate(context.get(), data, size); })) return "";
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// The program showing the service page, which runs a page script and reports "MEDIA key=value"
// lines on the console until "done".
struct MediaCacheEndToEnd : ::testing::Test {
    VirtualDisplay display;
    testing::TempDir home;
    ServicePageHost service{kAppHost};
    std::unique_ptr<ProgramConsole> console;

    std::map<std::string, std::string>& seen() { return console->seen(); }

    void run_page(const std::string& script, std::chrono::seconds limit) {
        ASSERT_TRUE(display.ready()) << "Xvfb did not start";
        ASSERT_TRUE(service.ready());
        const auto settings_path = service.write_settings(home.path(), script);
        console = std::make_unique<ProgramConsole>(QUORVALEN_PROGRAM, display.name(), home.path(), settings_path, "MEDIA");
        ASSERT_TRUE(console->started());
        ASSERT_TRUE(console->wait_for("done", limit)) << "the service page did not finish; output:\n" << console->output();
    }

    // Ends the program as the desktop would and keeps its output beside the test.
    void stop(const std::string& output_name) {
        auto& program = console->program();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
        console->read_rest(1s);
        std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/" + output_name) << console->output();
    }

    fs::path owner_folder() const {
        return home.path() / "data" / deployment::identifier / "media-cache-v1" / sha256_hex("e2e owner").substr(0, 32);
    }
};

TEST_F(MediaCacheEndToEnd, ServicePageStoresAndReadsBackABlob) {
    run_page(page_script(), 150s);
    EXPECT_EQ(seen()["start-page"], "Command native_media_cache_info not allowed by ACL");
    EXPECT_FALSE(seen().contains("error")) << seen()["error"];
    EXPECT_EQ(seen()["read-length"], std::to_string(kBlobBytes));
    EXPECT_EQ(seen()["same"], "true");
    EXPECT_EQ(seen()["made-up-token"], "400 " + std::string(kIpcReplyGoneText));
    EXPECT_EQ(seen()["made-up-piece"], "400 " + std::string(kIpcBodyPieceGoneText));
    EXPECT_EQ(seen()["pieced-call"], "204");
    EXPECT_EQ(seen()["long-piece"], "400 The request body could not be read: one of its pieces is longer than 1 MiB.");
    auto entry = parse_strict_json(seen()["stored"]);
    ASSERT_TRUE(entry) << seen()["stored"];
    EXPECT_EQ((*entry)["canonicalUrl"], kCanonicalUrl);
    EXPECT_EQ((*entry)["contentType"], "video/webm");
    EXPECT_EQ((*entry)["size"], kBlobBytes);
    EXPECT_EQ(fs::file_size(owner_folder() / (sha256_hex(kCanonicalUrl) + ".bin")), kBlobBytes);
    stop("media-cache-output.txt");
}

TEST_F(MediaCacheEndToEnd, AGibibyteStoreEndsAsAValidEntryWithThePagesBytes) {
    run_page(large_page_script(), 300s);
    EXPECT_FALSE(seen().contains("error")) << seen()["error"];
    auto entry = parse_strict_json(seen()["stored"]);
    ASSERT_TRUE(entry) << seen()["stored"];
    EXPECT_EQ((*entry)["size"], kGibibyte);
    EXPECT_EQ(seen()["lookup"], seen()["stored"]);

    // Nothing but the entry's two files: no temporary, no spool file left anywhere in the cache.
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(owner_folder().parent_path())) {
        if (!item.is_directory()) names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::string key = sha256_hex(kCanonicalUrl);
    EXPECT_EQ(names, (std::vector<std::string>{key + ".bin", key + ".json"}));

    const auto expected = sha256_of([](const auto& take) {
        std::vector<std::uint32_t> words(1 << 20);
        for (std::uint64_t first = 0; first < kGibibyte / 4; first += words.size()) {
            for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint32_t>((first + k) * 2654435761u);
            take(reinterpret_cast<const char*>(words.data()), words.size() * 4);
        }
        return true;
    });
    const auto stored = sha256_of([&](const auto& take) {
        std::ifstream file(owner_folder() / (key + ".bin"), std::ios::binary);
        std::vector<char> chunk(4 << 20);
        while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
            take(chunk.data(), static_cast<std::size_t>(file.gcount()));
        }
        return file.eof();
    });
    EXPECT_EQ(stored, expected);
    stop("media-cache-large-output.txt");
}

}  // namespace
}  // namespace quorvalen::e2e
