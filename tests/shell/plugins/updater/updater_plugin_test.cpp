// The updater plugin against a loopback HTTPS server that serves the manifest and the package.
#include "shell/plugins/updater/updater_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "fakes/fake_clock.hpp"
#include "fakes/minisign_signer.hpp"
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/updater/elf_packages.hpp"
#include "shell/plugins/updater/updater_texts.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::FakeClock;
using testing::MinisignSigner;
using testing::TempDir;
using testing::TestCertificateAuthority;
using testing::TestConnection;
using testing::TestShell;
using testing::TlsTestServer;
using testing::http_response;

// The .example domain is reserved and belongs to no real server, so requests reach the test server
// through the loopback port that settings() pairs with this name. The certificate is issued for
// the same name, which has to stay identical in both places.
constexpr const char* kHost = "download.quorvalen-regional.example";
// The key the manifest lists its package under. The same constant goes into the settings, so the
// lookup matches on whatever machine the tests run.
constexpr const char* kPlatform = "linux-test";
// A program of this machine, as every package must be.
const std::string kNewProgram = testing::native_package(std::string(200'000, 'n') + "new program");

// gtest builds a new fixture for each test, so directory, keys, server and resource table start
// afresh. Member order matters: later members are initialised from earlier ones, and destruction
// runs in reverse, so the server goes first, while the mutex and maps its handler uses still
// exist.
class UpdaterPluginTest : public ::testing::Test {
protected:
    // Declared first because the app's data directory and the program path are built from it, and
    // removed last for the same reason.
    TempDir dir;
    TestShell app{dir.path() / "data"};
    TestCertificateAuthority ca;
    MinisignSigner signer;
    std::filesystem::path program = dir.path() / "bin" / "quorvalen";

    // What the server answers, by request path.
    std::mutex mutex;
    // Holds complete raw responses, status line and headers included, so a test can serve a
    // malformed or cut short one. A path without an entry is answered with 404.
    std::map<std::string, std::string> responses;
    // How long the handler waits before it answers a path. serve_manifest() leaves these entries
    // alone, so a delay stays in force until the test clears it.
    std::map<std::string, std::chrono::milliseconds> delays;
    // Atomic because the handler reads it outside the mutex while the test sets it between
    // downloads.
    std::atomic<bool> trickle{false};
    // The window calls come from.
    std::string caller_window = "main";

    // Takes the certificate authority and captures this, so it stands after the members it uses.
    // The handler reads one request, picks its response and delay, and then either sends and holds
    // the connection, trickles, or returns.
    TlsTestServer server{ca.issue_server_certificate({kHost}), [this](TestConnection& connection) {
                             const auto request = connection.read_request();
                             if (!request) return;
                             // Cuts the path out from between the first two spaces. In "GET
                             // /desktop/latest.json HTTP/1.1" the first space is at 3, so start is
                             // 4, the next space is at 24, and 20 characters are taken.
                             const auto start = request->find(' ') + 1;
                             const auto path = request->substr(start, request->find(' ', start) - start);
                             std::string response = http_response(404);
                             std::chrono::milliseconds delay{0};
                             {
                                 // The response is copied out under the lock, and the lock is
                                 // released before the pause. Holding it through a 60 s delay
                                 // would block a test that wants to change the maps and the
                                 // handlers of other requests.
                                 std::lock_guard lock(mutex);
                                 if (const auto found = responses.find(path); found != responses.end()) {
                                     response = found->second;
                                 }
                                 if (const auto found = delays.find(path); found != delays.end()) delay = found->second;
                             }
                             // When the pause reports false the handler gives up without sending
                             // anything, which lets a long delay end early.
                             if (delay.count() > 0 && !connection.pause(delay)) return;
                             connection.send(response);
                             // A byte at a time after the response, while the client reads.
                             if (trickle && path == "/packages/trickle") {
                                 // Runs until a send or a pause reports false, so the client
                                 // decides how many bytes it gets. The 2 ms are real time; the
                                 // trickle test moves its own clock separately.
                                 while (connection.send("x") && connection.pause(2ms)) {
                                 }
                                 return;
                             }
                             // A response cut short ends with the connection.
                             if (response.find("Connection: close") == std::string::npos) connection.hold();
                         }};

    void SetUp() override {
        // The stream is a temporary, so it is flushed and closed at the end of its statement,
        // before the mode is set to executable.
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "old program";
        ::chmod(program.c_str(), 0755);
    }

    // Returns a fresh set of working settings, which a test may alter before it builds a plugin.
    // It writes the authority's certificate to disk on each call and needs the server to exist
    // already, as it asks for its port.
    UpdaterSettings settings() {
        UpdaterSettings s;
        s.endpoint = std::string("https://") + kHost + "/desktop/latest.json";
        s.public_key = signer.public_key_setting();
        s.trust.ca_file = dir.path() / "ca.pem";
        ca.write_certificate(s.trust.ca_file);
        // The URLs name no port, so this entry is what leads a request for the host to the test
        // server's port.
        s.trust.loopback_ports = {{kHost, server.port()}};
        s.program = program;
        s.platform = kPlatform;
        return s;
    }

    // Publishes a manifest and kNewProgram as its package, overwriting what both paths served
    // before. A test that wants another package response must therefore set it after this call.
    // The signature is passed as signed and gets its base64 layer here.
    void serve_manifest(const std::string& version, const std::string& signature) {
        const std::string manifest = Json{{"version", version},
                                          {"notes", "Faster start."},
                                          {"pub_date", "2026-12-01T10:00:00Z"},
                                          {"platforms",
                                           {{kPlatform,
                                             {{"url", std::string("https://") + kHost + "/packages/quorvalen"},
                                              {"signature", encode_base64(signature)}}}}}}
                                         .dump();
        std::lock_guard lock(mutex);
        responses["/desktop/latest.json"] = http_response(200, manifest, "Content-Type: application/json\r\n");
        responses["/packages/quorvalen"] = http_response(200, kNewProgram);
    }

    // Sends a command and blocks until it is answered. The wait is checked with EXPECT because
    // gtest's ASSERT macros return without a value and can not be used in a function that returns
    // one.
    Result<InvokeReply> call(ShellPlugin& plugin, const std::string& command, Json args) {
        auto answer = start(plugin, command, std::move(args));
        EXPECT_EQ(answer.wait_for(60s), std::future_status::ready) << command;
        return answer.get();
    }

    // Sends a command without waiting, for tests that act while it runs. The caller's window is
    // read here, at the start, so changing caller_window later does not affect a command already
    // sent.
    std::future<Result<InvokeReply>> start(ShellPlugin& plugin, const std::string& command, Json args) {
        // Shared with the responder's callback, so the promise outlives this function when the
        // answer comes later from another thread. It takes a single value: a second answer to the
        // same command would throw from set_value.
        auto promise = std::make_shared<std::promise<Result<InvokeReply>>>();
        auto answer = promise->get_future();
        Invocation invocation;
        invocation.command = "plugin:updater|" + command;
        invocation.payload = std::move(args);
        invocation.caller = {caller_window, "quorvalen://localhost/index.html"};
        invocation.responder =
            std::make_shared<Responder>([promise](Result<InvokeReply> reply) { promise->set_value(std::move(reply)); });
        // handle() returns true when the plugin knows the command, even if the answer will be an
        // error; errors travel through the responder.
        EXPECT_TRUE(plugin.handle(app, command, invocation)) << command;
        // Gives up this side's reference, so from here on the responder lives only as long as the
        // plugin keeps it.
        invocation.responder.reset();
        return answer;
    }

    // For successful replies that hold JSON: an error must be ruled out first, and another kind of
    // reply throws. The reference points into the reply, which must be kept in a variable while it
    // is used.
    static const Json& json(const Result<InvokeReply>& reply) { return std::get<Json>(*reply); }

    // The rid of a fresh offer.
    Json offer(ShellPlugin& plugin) {
        // Sends no timeout, which check accepts as optional. A failed check is recorded and yields
        // a null rid, so the command that uses it fails in turn.
        const auto answer = call(plugin, "check", Json::object());
        EXPECT_TRUE(answer) << answer.error();
        return answer ? json(answer)["rid"] : Json(nullptr);
    }

    // True once the server has read a request for `path`, so the download asking for it runs.
    bool await_request(const std::string& path) {
        // Polls up to 1000 times with 10 ms between, so it gives up after roughly ten seconds.
        for (int i = 0; i < 1000; ++i) {
            for (const auto& request : server.requests()) {
                // The space after the path makes the match exact; without it a longer path with
                // the same beginning would count too.
                if (request.starts_with("GET " + path + " ")) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // A missing or unreadable file gives a text that equals no expected program, so the comparison
    // fails with a readable message instead of an exception.
    std::string installed_program() const { return read_whole_file(program).value_or("<unreadable>"); }
};

TEST_F(UpdaterPluginTest, NewerVersionIsOfferedAndInstalledWithProgress) {
    // One patch version above the running 0.1.31, the smallest step that counts as newer.
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));

    // Kept in a variable for the whole test because metadata below refers into it.
    const auto offer = call(plugin, "check", Json{{"timeout", 8000u}});
    ASSERT_TRUE(offer) << offer.error();
    const Json& metadata = json(offer);
    EXPECT_EQ(metadata["version"], "0.1.32");
    EXPECT_EQ(metadata["currentVersion"], "0.1.31");
    EXPECT_EQ(metadata["body"], "Faster start.");
    EXPECT_EQ(metadata["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(metadata["rawJson"]["notes"], "Faster start.");

    // Another window's page can not close the offer, and hears of it as of an unknown id.
    auto resources = resources_plugin();
    // Later commands now come from another window. The offer belongs to the window that checked,
    // and the refusal has the wording of an unknown id, so the other page does not learn that the
    // id exists.
    caller_window = "popout";
    const auto foreign = call(resources, "close", Json{{"rid", metadata["rid"]}});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "resource id " + metadata["rid"].dump() + " is invalid");
    // Nor download or install it.
    for (const char* command : {"download", "install", "download_and_install"}) {
        const auto refused = call(plugin, command, Json{{"rid", metadata["rid"]}});
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), "resource id " + metadata["rid"].dump() + " is invalid") << command;
    }
    // Confirms that the refused commands changed nothing before the rightful window tries.
    EXPECT_EQ(installed_program(), "old program");
    caller_window = "main";

    const auto installed =
        call(plugin, "download_and_install", Json{{"rid", metadata["rid"]}, {"onEvent", "updater-progress-1"}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed_program(), kNewProgram);

    const auto events = app.emitted();
    // Three is the least a download with data can give: Started, one Progress and Finished. How
    // many Progress events come in between depends on how the bytes arrive.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().window, "main");
    EXPECT_EQ(events.front().event, "updater-progress-1");
    EXPECT_EQ(events.front().payload, (Json{{"event", "Started"}, {"data", {{"contentLength", kNewProgram.size()}}}}));
    EXPECT_EQ(events.back().payload, (Json{{"event", "Finished"}}));
    std::uint64_t downloaded = 0;
    // Skips the first and the last event; with three events only index 1 is visited. Each
    // chunkLength is the size of one piece, not a running total, so their sum must equal the
    // package size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].payload["event"], "Progress");
        downloaded += events[i].payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(downloaded, kNewProgram.size());

    // The page releases the update object, which says that it can no longer be stopped; its id is
    // then gone.
    const auto rid = metadata["rid"];
    // This close reports an error and still releases the id, which is why the second close and the
    // install below fail as well.
    EXPECT_EQ(call(resources, "close", Json{{"rid", rid}}), fail(kAlreadyInstalledText));
    EXPECT_FALSE(call(resources, "close", Json{{"rid", rid}}));
    EXPECT_FALSE(call(plugin, "install", Json{{"rid", rid}}));
}

TEST_F(UpdaterPluginTest, DownloadThenInstallAsTwoSteps) {
    // Signs in the legacy form, so this path shows that both signature forms are accepted; the
    // other tests use the signer's default or ask for the prehashed one.
    serve_manifest("1.0.0", signer.sign(kNewProgram, MinisignSigner::Form::Legacy));
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto offer = call(plugin, "check", Json::object());
    ASSERT_TRUE(offer) << offer.error();
    const auto rid = json(offer)["rid"];

    // Installing too early is refused with its own message, and the offer survives it: the same
    // rid is then downloaded and installed.
    const auto early = call(plugin, "install", Json{{"rid", rid}});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "The update has not been downloaded yet.");
    ASSERT_TRUE(call(plugin, "download", Json{{"rid", rid}}));
    // The download alone leaves the program in place; the verified package waits with the offer
    // until install is called.
    EXPECT_EQ(installed_program(), "old program");
    EXPECT_TRUE(app.emitted().empty());  // no event name, no events
    ASSERT_TRUE(call(plugin, "install", Json{{"rid", rid}}));
    EXPECT_EQ(installed_program(), kNewProgram);
}

TEST_F(UpdaterPluginTest, PackageWithoutLengthReportsProgressWithoutATotal) {
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    {
        // Replaces the package response that serve_manifest() has just set, with one that declares
        // no total length.
        std::lock_guard lock(mutex);
        char size[32];
        // Chunked encoding gives each chunk's size in hexadecimal on a line before the data, and a
        // chunk of size 0 ends the body. Here the whole package is one chunk.
        std::snprintf(size, sizeof size, "%zx", kNewProgram.size());
        responses["/packages/quorvalen"] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                                           "\r\n" + kNewProgram + "\r\n0\r\n\r\n";
    }
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto offer = call(plugin, "check", Json::object());
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(call(plugin, "download_and_install", Json{{"rid", json(offer)["rid"]}, {"onEvent", "progress"}}));
    EXPECT_EQ(installed_program(), kNewProgram);
    const auto events = app.emitted();
    ASSERT_FALSE(events.empty());
    // With no length known, the data object is present but empty, so a page can read it without
    // checking for its absence first.
    EXPECT_EQ(events.front().payload, (Json{{"event", "Started"}, {"data", Json::object()}}));
}

TEST_F(UpdaterPluginTest, CutShortOrMissingPackageLeavesTheProgramUntouched) {
    const auto signature = signer.sign(kNewProgram);
    // Announces the full length but carries 1000 bytes. The Connection: close header makes the
    // handler return after sending, so the client meets the end of the connection rather than a
    // stall.
    const std::string cut_short = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kNewProgram.size()) +
                                  "\r\nConnection: close\r\n\r\n" + kNewProgram.substr(0, 1000);
    // Covers a body that ends too soon, an error status and a success with an empty body. Their
    // messages differ, so only the failure and the unchanged program are checked.
    for (const auto& response : {cut_short, http_response(404), http_response(200, "")}) {
        // The first 40 characters identify the response without printing package bytes into the
        // test log.
        SCOPED_TRACE(response.substr(0, 40));
        serve_manifest("0.1.32", signature);
        {
            std::lock_guard lock(mutex);
            responses["/packages/quorvalen"] = response;
        }
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto offer = call(plugin, "check", Json::object());
        ASSERT_TRUE(offer) << offer.error();
        const auto result = call(plugin, "download_and_install", Json{{"rid", json(offer)["rid"]}});
        ASSERT_FALSE(result);
        EXPECT_EQ(installed_program(), "old program");
    }
}

TEST_F(UpdaterPluginTest, ClosingTheUpdateEndsItsDownload) {
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    {
        std::lock_guard lock(mutex);
        // Far longer than the 30 s the test waits below, so an answer within that time can only
        // come from the close, not from the server.
        delays["/packages/quorvalen"] = 60s;
    }
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto offer = call(plugin, "check", Json::object());
    ASSERT_TRUE(offer) << offer.error();
    const auto rid = json(offer)["rid"];
    auto download = start(plugin, "download_and_install", Json{{"rid", rid}});
    auto resources = resources_plugin();
    // Sent without waiting for the package request, so the close may arrive before or during the
    // transfer. The plugins share nothing but the app, whose resource table leads from the rid to
    // the running download.
    ASSERT_TRUE(call(resources, "close", Json{{"rid", rid}}));
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    const auto result = download.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update could not be downloaded: The download was cancelled.");
    EXPECT_EQ(installed_program(), "old program");
}

// The version in the signature's trusted comment is compared with the manifest's version. The
// manifest itself is not signed here, so without the comparison an old, genuinely signed package
// could be offered under a higher number.
TEST_F(UpdaterPluginTest, ASignedVersionMustBeTheOfferedOneSoNoOlderReleaseIsInstalledAsAnUpdate) {
    struct Case {
        const char* name;
        std::string manifest_version;
        std::string trusted_comment;
        std::string expected_error;  // empty: installed
    };
    // The first case passes the check command, since 99.0.0 is newer, and fails later because the
    // signature says 0.1.30. A leading v is ignored on both sides, and a comment without a version
    // field is accepted.
    const Case cases[] = {
        {"an older release offered as 99.0.0", "99.0.0", "timestamp:1700000000 file:quorvalen version:0.1.30",
         "The update package is signed as version \"0.1.30\" but offered as version \"99.0.0\"; it is refused, as it "
         "could roll Quorvalen back."},
        {"the release it was signed as", "0.1.32", "timestamp:1700000000 file:quorvalen version:0.1.32", ""},
        {"a leading v on either side", "v0.1.32", "version:v0.1.32", ""},
        {"no version field, as before", "0.1.32", "timestamp:1700000000\tfile:quorvalen\thashed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the old program, as an earlier case may have installed the new one and would
        // hide a wrong result.
        std::ofstream(program) << "old program";
        serve_manifest(c.manifest_version, signer.sign(kNewProgram, MinisignSigner::Form::Prehashed, c.trusted_comment));
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto result = call(plugin, "download_and_install", Json{{"rid", offer(plugin)}});
        if (c.expected_error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(installed_program(), kNewProgram);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected_error);
            EXPECT_EQ(installed_program(), "old program");
        }
    }
}

TEST_F(UpdaterPluginTest, WhileOneDownloadRunsASecondDownloadOrInstallOfAnyUpdateIsRefused) {
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    {
        std::lock_guard lock(mutex);
        delays["/packages/quorvalen"] = 60s;
    }
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    // Two checks give two separate offers of the same release, so the refusals below show that the
    // limit holds for the plugin and not for a single offer.
    const auto first = offer(plugin);
    const auto second = offer(plugin);
    auto running = start(plugin, "download_and_install", Json{{"rid", first}});
    // Without this wait the commands below could be sent before the first download is under way.
    ASSERT_TRUE(await_request("/packages/quorvalen"));

    const char* refusal = "An update download or installation is already running.";
    for (const auto& [command, rid] : {std::pair{"download", first}, std::pair{"install", first},
                                       std::pair{"download_and_install", first}, std::pair{"download", second},
                                       std::pair{"download_and_install", second}}) {
        SCOPED_TRACE(std::string(command) + " " + rid.dump());
        auto refused = start(plugin, command, Json{{"rid", rid}});
        // The 10 s are well below the 60 s delay, so a command that queued behind the running
        // download instead of being refused would fail here.
        ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
        const auto answer = refused.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), refusal);
    }

    // Once the first has ended, the other update downloads and installs.
    auto resources = resources_plugin();
    // Closing the first offer cancels its download. Its answer is awaited before the next attempt,
    // because until then the second offer would still be refused.
    ASSERT_TRUE(call(resources, "close", Json{{"rid", first}}));
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(running.get());
    {
        std::lock_guard lock(mutex);
        // Otherwise the second download would wait the same 60 s before its first byte.
        delays.clear();
    }
    const auto installed = call(plugin, "download_and_install", Json{{"rid", second}});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed_program(), kNewProgram);
}

TEST_F(UpdaterPluginTest, AnUpdateClosedAfterItsDownloadIsNotInstalled) {
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto rid = offer(plugin);
    // The page lets go of the update the moment its download has finished.
    app.on_emit = [&](const testing::EmittedEvent& event) {
        if (event.payload["event"] == "Finished") resource_table(app)->close(rid.get<std::uint32_t>());
    };
    const auto result = call(plugin, "download_and_install", Json{{"rid", rid}, {"onEvent", "progress"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update was closed before it was installed.");
    EXPECT_EQ(installed_program(), "old program");
}

TEST_F(UpdaterPluginTest, AGenuinePackageOfAnotherMachineIsRefusedAndTheProgramStays) {
    struct Case {
        const char* name;
        std::string package;
        std::string expected_cause;  // empty: installed
    };
    const std::string payload = std::string(100'000, 'p');
    // The signature is valid for each package, so a refusal comes from the program header alone.
    // In the foreign packages, 2 with 183 makes a 64-bit aarch64 program and 1 with 40 a 32-bit
    // arm one.
    const Case cases[] = {
        {"this machine's program", testing::native_package(payload), ""},
        {"aarch64", testing::foreign_package(2, 1, 183, payload), "the package is a program for aarch64 (64-bit"},
        {"32-bit arm", testing::foreign_package(1, 1, 40, payload), "the package is a program for arm (32-bit"},
        {"a shell script", "#!/bin/sh\n" + payload, "the package is not a Linux (ELF) program."},
        {"a shared library", testing::elf_fixture("library") + payload, "the package is a shared library, not a program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(program) << "old program";
        serve_manifest("0.1.32", signer.sign(c.package));
        {
            std::lock_guard lock(mutex);
            // serve_manifest() has set kNewProgram as the package, which would not match a
            // signature made over c.package.
            responses["/packages/quorvalen"] = http_response(200, c.package);
        }
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto result = call(plugin, "download_and_install", Json{{"rid", offer(plugin)}});
        if (c.expected_cause.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(installed_program(), c.package);
        } else {
            // Only the beginning is compared, as the message goes on after the cause, for instance
            // behind "64-bit".
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(std::string("The update could not be installed: ") + c.expected_cause))
                << result.error();
            EXPECT_EQ(installed_program(), "old program");
        }
        // No temporary left: the program, and the install lock once an install took it.
        for (const auto& entry : std::filesystem::directory_iterator(program.parent_path())) {
            EXPECT_TRUE(entry.path() == program || entry.path().filename() == ".quorvalen.update-lock") << entry.path();
        }
    }
}

// The close and the install must agree: a close that succeeds means the old program stays, and a
// close that comes too late says so. Each case closes at a different point and checks both answers
// together.
TEST_F(UpdaterPluginTest, ACloseAtEachStageStopsTheInstallOrIsToldThatItCameTooLate) {
    struct Case {
        const char* name;
        const char* close_on;  // the progress event at which the page closes; null: after the answer
        bool installed;
    };
    const Case cases[] = {
        {"while the package downloads", "Progress", false},
        {"once the download has finished", "Finished", false},
        {"after the install has answered", nullptr, true},
    };
    auto resources = resources_plugin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(program) << "old program";
        serve_manifest("0.1.32", signer.sign(kNewProgram));
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto rid = offer(plugin);
        // Empty until a close has been answered. It keeps later Progress events from closing
        // again, which would replace the first answer with that for an unknown id, and it shows
        // after the install whether a close is still due.
        std::optional<Result<InvokeReply>> closed;
        app.on_emit = [&](const testing::EmittedEvent& event) {
            if (c.close_on != nullptr && !closed && event.payload["event"] == c.close_on) {
                // Waits for the close's answer while the event is still being delivered, so
                // closing must not depend on the emitting download moving on. A lock held across
                // the emit and needed by the close would hang here.
                closed = call(resources, "close", Json{{"rid", rid}});
            }
        };
        const auto result = call(plugin, "download_and_install", Json{{"rid", rid}, {"onEvent", "progress"}});
        // The callback refers to locals of this loop round, so it is removed before they go out of
        // scope.
        app.on_emit = nullptr;
        if (!closed) closed = call(resources, "close", Json{{"rid", rid}});
        if (c.installed) {
            ASSERT_TRUE(result) << result.error();
            ASSERT_FALSE(*closed);
            EXPECT_EQ(closed->error(), kAlreadyInstalledText);
            EXPECT_EQ(installed_program(), kNewProgram);
        } else {
            ASSERT_TRUE(*closed) << closed->error();
            ASSERT_FALSE(result);
            // A download the close cut short says so; one that had all its bytes already ends here.
            EXPECT_TRUE(result.error() == kClosedBeforeInstallText ||
                        result.error() == "The update could not be downloaded: The download was cancelled.")
                << result.error();
            EXPECT_EQ(installed_program(), "old program");
        }
    }
}

// Accepts either winner but demands that both answers and the file on disk tell the same story.
// The split between the outcomes depends on the machine's timing, so it is printed and not
// asserted.
TEST_F(UpdaterPluginTest, ACloseRacingTheReplaceNeverAnswersOkWhileTheNewProgramLands) {
    constexpr int kRounds = 20;
    int stopped = 0;
    int too_late = 0;
    auto resources = resources_plugin();
    serve_manifest("0.1.32", signer.sign(kNewProgram));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::ofstream(program) << "old program";
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto rid = offer(plugin);
        // The close comes from another thread a little later each round: before the package is
        // verified, while it is written beside the program, around the rename, after it.
        std::thread closer;
        std::optional<Result<InvokeReply>> closed;
        app.on_emit = [&](const testing::EmittedEvent& event) {
            // The thread is started on Finished alone; assigning to a thread that is still
            // joinable would end the process.
            if (event.payload["event"] != "Finished") return;
            // The delay grows by 150 microseconds a round, from 0 in the first to 2850 in the
            // twentieth. It is computed before the thread starts; the other variables are captured
            // by reference and stay alive until the join.
            closer = std::thread([&, delay = std::chrono::microseconds(round * 150)] {
                std::this_thread::sleep_for(delay);
                closed = call(resources, "close", Json{{"rid", rid}});
            });
        };
        const auto result = call(plugin, "download_and_install", Json{{"rid", rid}, {"onEvent", "progress"}});
        // If Finished never came there is no thread, and join() would throw instead of giving a
        // readable failure.
        ASSERT_TRUE(closer.joinable());
        // Must come before closed is read: the other thread writes it, and the join makes that
        // write visible here.
        closer.join();
        app.on_emit = nullptr;
        ASSERT_TRUE(closed);
        if (*closed) {
            // The close was in time: nothing was installed and the install says why.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), kClosedBeforeInstallText);
            EXPECT_EQ(installed_program(), "old program");
            ++stopped;
        } else {
            EXPECT_EQ(closed->error(), kAlreadyInstalledText);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(installed_program(), kNewProgram);
            ++too_late;
        }
    }
    std::printf("[ figure ] %d closes racing the install after \"Finished\": %d stopped it (program kept), %d told "
                "it was installed (program replaced), 0 answered OK with the program replaced\n",
                kRounds, stopped, too_late);
}

// Both time limits are tested without real waiting: the download reads a fake clock that moves
// forward when a Progress event arrives.
TEST_F(UpdaterPluginTest, APackageThatStallsOrTricklesEndsWithTheReasonAndTheProgramStays) {
    // The server sends 100000 as the length, then a byte at a time for as long as the client reads.
    {
        std::lock_guard lock(mutex);
        responses["/packages/trickle"] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx";
    }
    struct Case {
        const char* name;
        milliseconds between_bytes;  // on the clock the download reads
        std::string expected;
    };
    // A gap of 30 s meets the stall limit after the first byte. Gaps of 0.9 s stay far below it,
    // so the overall limit has to act: 74 events make 66.6 s and 75 make 67.5 s, past the 67 s
    // allowed, with hardly any of the 100000 bytes received.
    const Case cases[] = {
        {"nothing after the first byte", 30s,
         "The update could not be downloaded: The download stalled: nothing arrived for 30 s."},
        {"a byte every 0.9 s", 900ms,
         "The update could not be downloaded: The download was too slow: it did not finish within 67 s (at least "
         "16384 bytes a second are needed)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written out here because the package path differs from that in serve_manifest(). It has
        // no notes and no date, and the check offers the update all the same.
        const std::string manifest =
            Json{{"version", "0.1.32"},
                 {"platforms",
                  {{kPlatform,
                    {{"url", std::string("https://") + kHost + "/packages/trickle"},
                     {"signature", encode_base64(signer.sign(kNewProgram))}}}}}}
                .dump();
        {
            std::lock_guard lock(mutex);
            responses["/desktop/latest.json"] = http_response(200, manifest);
        }
        auto clock = std::make_shared<FakeClock>();
        auto s = settings();
        // The test keeps a reference to the same clock, so its advances are seen by the running
        // download.
        s.clock = clock;
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(s));
        const auto rid = offer(plugin);
        app.on_emit = [&](const testing::EmittedEvent& event) {
            // Moves on Progress only, so the time passes after the bytes have been counted and
            // before the next ones are awaited.
            if (event.payload["event"] == "Progress") clock->advance(c.between_bytes);
        };
        // False for the 30 s case, where the server must go silent after its first byte, and true
        // for the 0.9 s one. It is set before the download starts, since the handler looks at it
        // right after sending the response.
        trickle = c.between_bytes < 30s;
        const auto result = call(plugin, "download_and_install", Json{{"rid", rid}, {"onEvent", "progress"}});
        app.on_emit = nullptr;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(installed_program(), "old program");
    }
}

TEST_F(UpdaterPluginTest, EqualOrOlderVersionIsNotOffered) {
    // One plugin serves all four versions, so each check has to fetch the manifest anew.
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    // The running version is 0.1.31. The list has the equal one, an older one, a release
    // candidate, which ranks below its own release, and an older one with a leading v.
    for (const char* version : {"0.1.31", "0.1.30", "0.1.31-rc.1", "v0.0.9"}) {
        SCOPED_TRACE(version);
        serve_manifest(version, signer.sign(kNewProgram));
        const auto answer = call(plugin, "check", Json{{"timeout", 8000u}});
        ASSERT_TRUE(answer) << answer.error();
        // Having nothing to offer is a success with a null value, not an error, so a page can tell
        // it from a failed check.
        EXPECT_TRUE(json(answer).is_null());
    }
}

TEST_F(UpdaterPluginTest, BadSignaturesAreRefusedAndNothingIsReplaced) {
    MinisignSigner stranger;
    MinisignSigner forger;
    // Gives the forger our key id with a different key, so the comparison of ids passes and the
    // signature check itself has to refuse the package.
    forger.set_key_id(signer.key_id());
    const auto good = signer.sign(kNewProgram);
    struct Case {
        const char* name;
        std::string signature;
        std::string expected_start;
    };
    // Four different ways to fail: an unknown key id, a known id with the wrong key, the right key
    // over other bytes, and a text cut in half that can not be parsed.
    const Case cases[] = {
        {"another key", stranger.sign(kNewProgram), "The update is signed with another key"},
        {"another key with our key id", forger.sign(kNewProgram), "The update package does not match its signature."},
        {"signature of other bytes", signer.sign("other bytes"), "The update package does not match its signature."},
        {"truncated", good.substr(0, good.size() / 2), "The update signature is malformed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_manifest("0.2.0", c.signature);
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
        const auto offer = call(plugin, "check", Json::object());
        // The check still offers the update, because the signature is judged when the package is
        // downloaded and installed.
        ASSERT_TRUE(offer) << offer.error();
        const auto result = call(plugin, "download_and_install", Json{{"rid", json(offer)["rid"]}});
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.expected_start)) << result.error();
        EXPECT_EQ(installed_program(), "old program");
        // No temporary left: the program, and the install lock once an install took it.
        for (const auto& entry : std::filesystem::directory_iterator(program.parent_path())) {
            EXPECT_TRUE(entry.path() == program || entry.path().filename() == ".quorvalen.update-lock") << entry.path();
        }
    }
}

TEST_F(UpdaterPluginTest, RefusesWhatItMustNotTrust) {
    serve_manifest("0.2.0", signer.sign(kNewProgram));
    struct Case {
        const char* name;
        std::function<void(UpdaterSettings&)> change;
        std::string expected_start;
    };
    // Each change breaks one thing in otherwise working settings, and the check already fails,
    // before an offer exists. For the untrusted server only the start of the message is given, as
    // the rest tells the cause in detail. The suffix .missing leads to a path without a response,
    // hence the 404.
    const Case cases[] = {
        {"no key configured", [](UpdaterSettings& s) { s.public_key.clear(); },
         "No update public key is configured, so no update can be verified or installed."},
        {"plain http endpoint", [](UpdaterSettings& s) { s.endpoint = std::string("http://") + kHost + "/desktop/latest.json"; },
         "The update endpoint must be an https URL."},
        {"server not trusted", [](UpdaterSettings& s) { s.trust.ca_file = "/nonexistent/ca.pem"; },
         "Could not fetch the update manifest: "},
        {"missing manifest", [](UpdaterSettings& s) { s.endpoint += ".missing"; },
         "Could not fetch the update manifest: The server answered with status 404."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        c.change(s);
        auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(s));
        const auto answer = call(plugin, "check", Json{{"timeout", 8000u}});
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(c.expected_start)) << answer.error();
    }
    EXPECT_EQ(installed_program(), "old program");
}

TEST_F(UpdaterPluginTest, RedirectIsNotFollowed) {
    {
        std::lock_guard lock(mutex);
        responses["/desktop/latest.json"] =
            http_response(302, "", std::string("Location: https://") + kHost + "/elsewhere.json\r\n");
        // The target exists and names a newer version, so following the redirect would give a
        // different result from the expected status 302 error.
        responses["/elsewhere.json"] = http_response(200, R"({"version": "9.0.0", "platforms": {}})");
    }
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto answer = call(plugin, "check", Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not fetch the update manifest: The server answered with status 302.");
}

TEST_F(UpdaterPluginTest, SlowManifestEndsAtTheCheckTimeout) {
    serve_manifest("0.2.0", signer.sign(kNewProgram));
    // Much longer than the 300 ms the check is given, so the timeout must end the request before
    // the answer is sent.
    delays["/desktop/latest.json"] = 5s;
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    const auto answer = call(plugin, "check", Json{{"timeout", 300u}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Could not fetch the update manifest: The request timed out after 300 ms.");
}

TEST_F(UpdaterPluginTest, ArgumentsAreChecked) {
    auto plugin = updater_plugin(std::make_shared<UpdaterSettings>(settings()));
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    };
    // No offer is made in this test, so 77 and 1 are both unknown ids. The last case still reports
    // the event name, which shows that the arguments are validated before the id is looked up.
    const Case cases[] = {
        {"check", Json{{"timeout", "soon"}}, "invalid args `timeout` for command `check`: expected milliseconds"},
        {"download", Json::object(), "invalid args `rid` for command `download`: expected a resource id"},
        {"install", Json{{"rid", 77u}}, "resource id 77 is invalid"},
        {"download_and_install", Json{{"rid", 1u}, {"onEvent", "bad name!"}},
         "invalid args `onEvent` for command `download_and_install`: expected an event name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto answer = call(plugin, c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
    }
    // For an unknown command handle() returns false and gives no answer, so the invocation needs
    // no responder here.
    Invocation unknown;
    EXPECT_FALSE(plugin.handle(app, "restart", unknown));
}

}  // namespace
}  // namespace quorvalen
