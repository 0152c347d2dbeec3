// The downloader against a loopback HTTPS server; its time bounds on a clock moved by the test.
#include "platform/https_download.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "fakes/fake_clock.hpp"
#include "fakes/loopback_https.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::FakeClock;
using testing::LoopbackHttps;
using testing::TestConnection;
using testing::TlsTestServer;
using testing::http_response;

// What a test's server does once it has read the request.
using Answer = std::function<void(TestConnection&)>;

class HttpsDownloadTest : public ::testing::Test {
protected:
    LoopbackHttps https;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();

    std::unique_ptr<TlsTestServer> serve(Answer answer) {
        return std::make_unique<TlsTestServer>(https.identity, [answer](TestConnection& connection) {
            if (!connection.read_request()) return;
            answer(connection);
        });
    }

    HttpsTrust trust(const TlsTestServer& server) const {
        return HttpsTrust{https.base.ca_file, {{https.base.iran_host, server.port()}}};
    }

    std::string url() const { return "https://" + https.base.iran_host + "/package"; }
};

TEST_F(HttpsDownloadTest, OnlyHttpsAddressesAreFetched) {
    auto server = serve([](TestConnection& connection) { connection.send(http_response(200, "package")); });
    const std::string host = https.base.iran_host;
    const std::string addresses[] = {"http://" + host + "/package", "ftp://" + host + "/package",
                                     "file:///etc/passwd",          "//" + host + "/package",
                                     " https://" + host + "/package", ""};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        const auto answer = https_download(trust(*server), address, DownloadLimits{});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Only https addresses may be downloaded: " + address);
    }
    EXPECT_EQ(server->connections(), 0u);

    const auto fetched = https_download(trust(*server), url(), DownloadLimits{});
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, "package");
}

TEST_F(HttpsDownloadTest, NoNewByteForTheStallTimeEndsTheDownload) {
    // One byte of 100000, then nothing: the server keeps the connection open.
    auto server = serve([](TestConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nx");
        connection.hold();
    });
    DownloadLimits limits;
    limits.stall = 30s;
    limits.clock = clock;
    std::promise<void> first_byte;
    DownloadProgress progress;
    progress.chunk = [&](std::size_t) { first_byte.set_value(); };
    auto download = std::async(std::launch::async, [&] { return https_download(trust(*server), url(), limits, progress); });
    ASSERT_EQ(first_byte.get_future().wait_for(10s), std::future_status::ready);

    clock->advance(30s - 1ms);
    EXPECT_EQ(download.wait_for(3 * kDownloadTick), std::future_status::timeout);
    clock->advance(1ms);
    ASSERT_EQ(download.wait_for(10s), std::future_status::ready);
    const auto answer = download.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The download stalled: nothing arrived for 30 s.");
}

TEST_F(HttpsDownloadTest, ATrickleEndsAtTheDeadlineItsLengthAndTheMinimumRateAllow) {
    // A byte whenever the client asks for more, forever: each arrives well inside the stall time.
    auto server = serve([](TestConnection& connection) {
        if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
        while (connection.send("x") && connection.pause(5ms)) {
        }
    });
    DownloadLimits limits;
    limits.stall = 30s;
    limits.min_bytes_per_second = 100;
    limits.rate_allowance = 60s;  // 1000 bytes at 100 bytes a second: 10 s, so 70 s in all
    limits.clock = clock;
    std::size_t received = 0;
    DownloadProgress progress;
    progress.chunk = [&](std::size_t length) {
        received += length;
        clock->advance(20s);  // each byte comes 20 s after the one before
    };
    const auto answer = https_download(trust(*server), url(), limits, progress);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "The download was too slow: it did not finish within 70 s (at least 100 bytes a second are needed).");
    EXPECT_GE(received, 4u);
    EXPECT_LT(received, 1000u);
}

TEST_F(HttpsDownloadTest, HeadersDrippedInEndAtTheHeadersBoundThoughEachLineBeatsTheStall) {
    struct Case {
        const char* name;
        std::string first;  // sent once
        std::string drip;   // then again and again, each 29 s later on the download's clock
    };
    const Case cases[] = {
        {"a header line every 29 s", "HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n"},
        {"a 100 Continue every 29 s", "", "HTTP/1.1 100 Continue\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto drip_clock = std::make_shared<FakeClock>();
        const auto start = drip_clock->now();
        auto server = serve([&](TestConnection& connection) {
            if (!c.first.empty() && !connection.send(c.first)) return;
            while (connection.send(c.drip) && connection.pause(20ms)) drip_clock->advance(29s);
        });
        DownloadLimits limits;
        limits.headers = 30s;
        limits.stall = 30s;
        limits.min_bytes_per_second = 16 * 1024;
        limits.max_bytes = std::size_t{512} << 20;  // before the headers, a deadline of 9 h 7 min
        limits.clock = drip_clock;
        const auto answer = https_download(trust(*server), url(), limits);
        const auto ended_after = drip_clock->now() - start;
        server.reset();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "The server did not send the answer's headers within 30 s.");
        // Ended by the first look at the bounds after 30 s on the clock, never by the 9 h deadline.
        EXPECT_GE(ended_after, 30s);
        EXPECT_LT(ended_after, 10min);
        std::printf("[ figure ] %s: ended after %lld s on the download's clock\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ended_after).count()));
    }
}

TEST_F(HttpsDownloadTest, CancellingEndsADownloadThatWaitsForBytes) {
    auto server = serve([](TestConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nx");
        connection.hold();
    });
    std::atomic<bool> cancel{false};
    std::promise<void> first_byte;
    DownloadProgress progress;
    progress.chunk = [&](std::size_t) { first_byte.set_value(); };
    DownloadLimits limits;
    limits.clock = clock;  // never moves: only the flag can end it
    auto download = std::async(std::launch::async,
                               [&] { return https_download(trust(*server), url(), limits, progress, &cancel); });
    ASSERT_EQ(first_byte.get_future().wait_for(10s), std::future_status::ready);
    cancel = true;
    ASSERT_EQ(download.wait_for(10s), std::future_status::ready);
    const auto answer = download.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The download was cancelled.");
}

}  // namespace
}  // namespace quorvalen
