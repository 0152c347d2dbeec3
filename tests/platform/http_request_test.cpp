#include "platform/http_request.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/deployment_settings.hpp"
#include "fakes/loopback_https.hpp"

namespace quorvalen {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackHttps;
using testing::TestConnection;
using testing::TlsTestServer;
using testing::answer_with;
using testing::http_response;

class HttpRequestTest : public ::testing::Test {
protected:
    LoopbackHttps https;

    HttpAttempt attempt(const TlsTestServer& server, HttpRequestKind kind,
                        std::optional<std::string_view> token = std::nullopt, std::string_view body = {},
                        const CancelFlag* cancel = nullptr, const TransferTimeLimits& limits = {}) {
        return attempt_http_request(https.settings_for(server.port(), limits), kind, token, body, cancel);
    }
};

TEST_F(HttpRequestTest, StatusOnlyKindsAnswerWithTheStatusAndNoBody) {
    struct Case {
        HttpRequestKind kind;
        int status;
        std::string extra_headers;
        std::string_view request_start;
    };
    const std::string iran = "Host: " + https.base.iran_host + "\r\n";
    const std::string global = "Host: " + https.base.global_host + "\r\n";
    const Case cases[] = {
        {HttpRequestKind::ProbeIran, 200, "", "GET /?client=desktop HTTP/1.1\r\n"},
        {HttpRequestKind::ProbeGlobal, 200, "", "GET /?client=desktop HTTP/1.1\r\n"},
        // Redirects come back as they are, and nothing follows them.
        {HttpRequestKind::ProbeIran, 301, "Location: https://" + https.base.global_host + "/\r\n",
         "GET /?client=desktop HTTP/1.1\r\n"},
        {HttpRequestKind::ProbeGlobal, 302, "Location: /elsewhere\r\n", "GET /?client=desktop HTTP/1.1\r\n"},
        {HttpRequestKind::PublishCurrent, 401, "WWW-Authenticate: Bearer\r\n",
         "PUT /api/game-activity/current HTTP/1.1\r\n"},
        {HttpRequestKind::PublishCurrent, 500, "", "PUT /api/game-activity/current HTTP/1.1\r\n"},
        {HttpRequestKind::ProbeIran, 503, "Set-Cookie: session=1\r\n", "GET /?client=desktop HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TlsTestServer server(https.identity,
                             answer_with(http_response(c.status, "a body that must not be read", c.extra_headers)));
        const auto result = http_request(https.settings_for(server.port()), c.kind, "token-1", "{}");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, static_cast<std::uint32_t>(c.status));
        EXPECT_EQ(result->body, "");
        server.stop();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].starts_with(c.request_start)) << requests[0];
        const auto& host = c.kind == HttpRequestKind::ProbeGlobal ? global : iran;
        EXPECT_NE(requests[0].find("\r\n" + host), std::string::npos) << requests[0];
        EXPECT_EQ(server.tls_versions(), std::vector<std::string>{"TLSv1.2"});
    }
}

TEST_F(HttpRequestTest, SendsExactlyTheProgramsRequestHeaders) {
    const std::string host = https.base.iran_host;
    const std::string fixed = "Accept: application/json\r\nCache-Control: no-store\r\n";
    const std::string agent = "Quorvalen/" + std::string(deployment::version);
    struct Case {
        HttpRequestKind kind;
        std::optional<std::string_view> token;
        std::string_view body;
        std::string expected;
    };
    const Case cases[] = {
        {HttpRequestKind::ProbeIran, std::nullopt, "",
         "GET /?client=desktop HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent + "\r\n" + fixed + "\r\n"},
        {HttpRequestKind::FetchCatalog, std::nullopt, "",
         "GET /game-catalog.json HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent + "\r\n" + fixed +
             "\r\n"},
        {HttpRequestKind::PublishCurrent, "tok~EN.123", R"({"game":"x"})",
         "PUT /api/game-activity/current HTTP/1.1\r\nHost: " + host +
             "\r\nUser-Agent: " + agent + "\r\n" + fixed +
             "Content-Type: application/json\r\nAuthorization: Bearer tok~EN.123\r\nContent-Length: 12\r\n\r\n"
             R"({"game":"x"})"},
        // The GET kinds carry no body, whatever is passed.
        {HttpRequestKind::ProbeGlobal, std::nullopt, "ignored",
         "GET /?client=desktop HTTP/1.1\r\nHost: " + https.base.global_host +
             "\r\nUser-Agent: " + agent + "\r\n" + fixed + "\r\n"},
        {HttpRequestKind::PublishCurrent, std::nullopt, "",
         "PUT /api/game-activity/current HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent + "\r\n" +
             fixed + "Content-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TlsTestServer server(https.identity, answer_with(http_response(204)));
        const auto result = attempt(server, c.kind, c.token, c.body);
        server.stop();
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], c.expected);
    }
    EXPECT_EQ(http_header_lines(std::nullopt).size(), 51u);
}

TEST_F(HttpRequestTest, CatalogBodyOnlyOn200AndWithinItsLimit) {
    const std::string full(kCatalogBodyLimit, 'c');
    const std::string chunked_full = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
        std::string chunks;
        for (std::size_t i = 0; i < 4; ++i) chunks += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
        return chunks + "0\r\n\r\n";
    }();
    struct Case {
        const char* name;
        std::string response;
        std::expected<std::string, HttpFailure> expected;
    };
    const Case cases[] = {
        {"exactly the limit", http_response(200, full), full},
        {"exactly the limit, chunked", chunked_full, full},
        {"after an interim response", "HTTP/1.1 100 Continue\r\n\r\n" + http_response(200, "{}"), std::string("{}")},
        {"chunked with a trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
                                   "2\r\n{}\r\n0\r\nX-Sum: 1\r\n\r\n", std::string("{}")},
        {"one byte over", http_response(200, full + "c"), std::unexpected(HttpFailure::CatalogTooLarge)},
        {"empty", http_response(200), std::string()},
        {"204", http_response(204), std::unexpected(HttpFailure::CatalogStatus)},
        {"304", http_response(304), std::unexpected(HttpFailure::CatalogStatus)},
        {"404 with a body", http_response(404, "missing"), std::unexpected(HttpFailure::CatalogStatus)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(https.identity, answer_with(c.response));
        const auto result = attempt(server, HttpRequestKind::FetchCatalog);
        if (c.expected) {
            ASSERT_TRUE(result.outcome.has_value());
            EXPECT_EQ(result.outcome->status, 200u);
            EXPECT_EQ(result.outcome->body, *c.expected);
        } else {
            ASSERT_FALSE(result.outcome.has_value());
            EXPECT_EQ(result.outcome.error(), c.expected.error());
        }
    }
}

// Shortened limits keep these quick; the benchmark in bench/ runs the real ones.
TEST_F(HttpRequestTest, EachPhaseLimitEndsAStalledRequest) {
    using Field = milliseconds TransferTimeLimits::*;
    const std::string big_upload(32u << 20, 'u');  // more than the socket buffers hold

    struct Case {
        const char* name;
        HttpRequestKind kind;
        std::string_view body;
        TlsTestServer::Handler handler;
        TransferLimit expected;
        // Only the limit under test is shortened; the others keep their real values.
        Field shortened;
        milliseconds bound;
    };
    const Case cases[] = {
        {"TLS never completes", HttpRequestKind::ProbeIran, "", [](TestConnection& c) { c.hold(); },
         TransferLimit::Connect, &TransferTimeLimits::connect, milliseconds(300)},
        {"the body is never read", HttpRequestKind::PublishCurrent, big_upload,
         [](TestConnection& c) {
             c.handshake();
             c.hold();
         },
         TransferLimit::Send, &TransferTimeLimits::send, milliseconds(300)},
        {"no answer", HttpRequestKind::ProbeGlobal, "",
         [](TestConnection& c) {
             c.read_request();
             c.hold();
         },
         TransferLimit::ResponseHeaders, &TransferTimeLimits::receive, milliseconds(300)},
        {"the body stops midway", HttpRequestKind::FetchCatalog, "",
         [](TestConnection& c) {
             c.read_request();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'b'));
             c.hold();
         },
         TransferLimit::BodyStall, &TransferTimeLimits::receive, milliseconds(600)},
        {"the body trickles past the deadline", HttpRequestKind::FetchCatalog, "",
         [](TestConnection& c) {
             c.read_request();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
             for (int i = 0; i < 100 && c.pause(milliseconds(40)); ++i) {
                 if (!c.send("b")) return;
             }
         },
         TransferLimit::CatalogDeadline, &TransferTimeLimits::catalog_deadline, milliseconds(1200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferTimeLimits limits;
        limits.*c.shortened = c.bound;
        TlsTestServer server(https.identity, c.handler);
        const auto started = std::chrono::steady_clock::now();
        const auto result = attempt(server, c.kind, std::nullopt, c.body, nullptr, limits);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.outcome.error(), HttpFailure::LimitReached);
        EXPECT_EQ(result.limit, c.expected);
        EXPECT_GE(took, c.bound);  // a limit never fires early
    }
}

TEST_F(HttpRequestTest, RefusesServersItCannotTrust) {
    testing::TestCertificateAuthority other_ca("Some Other CA");
    struct Case {
        const char* name;
        testing::TestCertificateAuthority::Issued identity;
        testing::TlsServerOptions options;
    };
    const Case cases[] = {
        {"certificate from another CA", other_ca.issue_server_certificate({https.base.iran_host}), {}},
        {"certificate for another name", https.ca.issue_server_certificate({"other.quorvalen.example"}), {}},
        {"server that speaks only TLS 1.3", https.identity, {.tls13_only = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(c.identity, answer_with(http_response(200)), c.options);
        const auto result = attempt(server, HttpRequestKind::ProbeIran);
        ASSERT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.outcome.error(), HttpFailure::Transport);
        server.stop();
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(HttpRequestTest, CancelFlagEndsTheRequestWithoutAResult) {
    struct Case {
        const char* name;
        HttpRequestKind kind;
        bool raised_on_entry;
        // Raises the flag at a chosen moment of the exchange.
        std::function<void(TestConnection&, CancelFlag&)> handler;
        bool request_arrives;
    };
    const Case cases[] = {
        {"raised on entry", HttpRequestKind::ProbeIran, true, [](TestConnection&, CancelFlag&) {}, false},
        {"raised while connecting", HttpRequestKind::PublishCurrent, false,
         [](TestConnection& c, CancelFlag& cancel) {
             cancel.raise();
             c.hold();
         },
         false},
        {"raised while awaiting the response", HttpRequestKind::PublishCurrent, false,
         [](TestConnection& c, CancelFlag& cancel) {
             c.read_request();
             cancel.raise();
             c.hold();
         },
         true},
        {"raised while the catalog body arrives", HttpRequestKind::FetchCatalog, false,
         [](TestConnection& c, CancelFlag& cancel) {
             c.read_request();
             c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'b'));
             cancel.raise();
             c.hold();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelFlag cancel;
        if (c.raised_on_entry) cancel.raise();
        TlsTestServer server(https.identity, [&](TestConnection& connection) { c.handler(connection, cancel); });
        const auto result = attempt(server, c.kind, "token", "{}", &cancel);
        ASSERT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.outcome.error(), HttpFailure::Cancelled);
        server.stop();
        EXPECT_EQ(server.requests().size(), c.request_arrives ? 1u : 0u);
        if (c.raised_on_entry) {
            EXPECT_EQ(server.connections(), 0u);
        }
    }
}

TEST_F(HttpRequestTest, IgnoresProxySettingsOfTheEnvironment) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
    TlsTestServer server(https.identity, answer_with(http_response(200)));
    const auto result = attempt(server, HttpRequestKind::ProbeIran);
    for (const char* name : names) ::unsetenv(name);
    ASSERT_TRUE(result.outcome.has_value());
    EXPECT_EQ(result.outcome->status, 200u);
}

TEST_F(HttpRequestTest, RefusesATokenThatWouldBreakItsHeaderLine) {
    TlsTestServer server(https.identity, answer_with(http_response(200)));
    for (std::string_view token : {std::string_view("a\r\nX-Other: 1"), std::string_view("a\nb"),
                                   std::string_view("a\0b", 3)}) {
        const auto result = attempt(server, HttpRequestKind::PublishCurrent, token, "{}");
        ASSERT_FALSE(result.outcome.has_value());
        EXPECT_EQ(result.outcome.error(), HttpFailure::UnsafeToken);
    }
    EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace quorvalen
