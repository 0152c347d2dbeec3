#pragma once
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/test_certificates.hpp"

namespace quorvalen::testing {

class TlsTestServer;

// One accepted connection, driven by the test's handler on its own thread.
class TestConnection {
public:
    TestConnection(TlsTestServer& server, int fd) : server_(server), fd_(fd) {}
    ~TestConnection();
    TestConnection(const TestConnection&) = delete;
    TestConnection& operator=(const TestConnection&) = delete;

    // Completes the TLS handshake; false when it failed (for example the client refused us).
    bool handshake();
    // One request: its header block and a body of Content-Length bytes, as sent. Records it.
    std::optional<std::string> read_request();
    bool send(std::string_view bytes);
    // Waits; false when the server stops first.
    bool pause(std::chrono::milliseconds duration);
    // Reads nothing and waits until the client hangs up or the server stops.
    void hold();

private:
    TlsTestServer& server_;
    int fd_;
    SSL* ssl_ = nullptr;
};

struct TlsServerOptions {
    bool tls13_only = false;
};

// An HTTPS server on 127.0.0.1 (a free port) whose every connection runs `handler`.
class TlsTestServer {
public:
    using Handler = std::function<void(TestConnection&)>;

    TlsTestServer(const TestCertificateAuthority::Issued& identity, Handler handler,
                  TlsServerOptions options = {});
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t connections() const;
    std::vector<std::string> requests() const;
    // The TLS version of each completed handshake ("TLSv1.2", ...).
    std::vector<std::string> tls_versions() const;
    // Ends every connection and joins every thread.
    void stop();

private:
    friend class TestConnection;
    void accept_loop();
    bool wait_for_stop(std::chrono::milliseconds duration);

    Handler handler_;
    SSL_CTX* context_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_changed_;
    bool stopping_ = false;
    std::list<std::thread> workers_;
    std::vector<int> fds_;
    std::vector<std::string> requests_;
    std::vector<std::string> tls_versions_;
};

// Handlers for the common cases.
// "HTTP/1.1 <status> <reason>" with Content-Length, the extra header lines (each ending in CR LF)
// and the body.
std::string http_response(int status, std::string_view body = {}, std::string_view extra_headers = {});
// Handshake, read the request, send `response`, then wait for the client to hang up.
TlsTestServer::Handler answer_with(std::string response);

}  // namespace quorvalen::testing
