#include "fakes/tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "fakes/loopback_socket.hpp"

namespace quorvalen::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS server: ") + what);
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::size_t content_length(std::string_view head) {
    const std::string lowered = lower(head);
    const auto at = lowered.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lowered.substr(at + 17));
}

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

TestConnection::~TestConnection() {
    if (ssl_) SSL_free(ssl_);
}

bool TestConnection::handshake() {
    if (ssl_) return true;
    ssl_ = SSL_new(server_.context_);
    if (!ssl_) return false;
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
        ERR_clear_error();
        return false;
    }
    std::lock_guard lock(server_.mutex_);
    server_.tls_versions_.emplace_back(SSL_get_version(ssl_));
    return true;
}

std::optional<std::string> TestConnection::read_request() {
    if (!handshake()) return std::nullopt;
    std::string request;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        request.append(buffer, static_cast<std::size_t>(n));
        const auto end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) {
            wanted = end + 4 + content_length(std::string_view(request).substr(0, end + 2));
        }
    }
    std::lock_guard lock(server_.mutex_);
    server_.requests_.push_back(request);
    return request;
}

bool TestConnection::send(std::string_view bytes) {
    if (!handshake()) return false;
    while (!bytes.empty()) {
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool TestConnection::pause(std::chrono::milliseconds duration) { return !server_.wait_for_stop(duration); }

void TestConnection::hold() {
    for (;;) {
        pollfd p{fd_, POLLRDHUP, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready != 0 && (ready < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))) return;
        if (server_.wait_for_stop(std::chrono::milliseconds(0))) return;
    }
}

TlsTestServer::TlsTestServer(const TestCertificateAuthority::Issued& identity, Handler handler,
                             TlsServerOptions options)
    : handler_(std::move(handler)) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
    context_ = SSL_CTX_new(TLS_server_method());
    check(context_ != nullptr, "context");
    SSL_CTX_set_min_proto_version(context_, options.tls13_only ? TLS1_3_VERSION : TLS1_2_VERSION);

    BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(identity.private_key_pem.data(), static_cast<int>(identity.private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    check(cert && key, "identity");
    check(SSL_CTX_use_certificate(context_, cert) == 1 && SSL_CTX_use_PrivateKey(context_, key) == 1, "identity");
    X509_free(cert);
    EVP_PKEY_free(key);

    listen_fd_ = bind_loopback(port_);
    check(listen_fd_ >= 0, "listen");
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
    stop();
    SSL_CTX_free(context_);
}

void TlsTestServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
            continue;
        }
        fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            {
                TestConnection connection(*this, fd);
                handler_(connection);
            }
            ::shutdown(fd, SHUT_RDWR);  // the fd itself is closed by stop(), after every join
        });
    }
}

bool TlsTestServer::wait_for_stop(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return stopping_changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void TlsTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopping_changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
}

std::size_t TlsTestServer::connections() const {
    std::lock_guard lock(mutex_);
    return fds_.size();
}

std::vector<std::string> TlsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TlsTestServer::tls_versions() const {
    std::lock_guard lock(mutex_);
    return tls_versions_;
}

std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += extra_headers;
    response += "\r\n";
    response += body;
    return response;
}

TlsTestServer::Handler answer_with(std::string response) {
    return [response = std::move(response)](TestConnection& connection) {
        if (!connection.read_request()) return;
        connection.send(response);
        connection.hold();
    };
}

}  // namespace quorvalen::testing
