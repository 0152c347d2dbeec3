#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/transfer_limits.hpp"
#include "support/cancel_flag.hpp"

namespace quorvalen {

// The only requests the program sends to its service; the kind fixes method, host and path.
enum class HttpRequestKind : std::uint8_t {
    PublishCurrent = 0,
    FetchCatalog = 1,
    ProbeIran = 2,
    ProbeGlobal = 3,
};

struct HttpResponse {
    std::uint32_t status = 0;
    // Empty for every kind but FetchCatalog.
    std::string body;
};

// Where requests go. The shipped program uses deployment_http_settings(); tests point the hosts
// at a loopback server with its own CA and may shorten the time limits.
struct HttpClientSettings {
    std::string iran_host;    // route `iran`: kinds PublishCurrent, FetchCatalog, ProbeIran
    std::string global_host;  // route `global`: kind ProbeGlobal
    std::uint16_t port = 443;
    // PEM bundle to verify servers with; empty means the system's trust store.
    std::filesystem::path ca_file;
    // Host name -> port on 127.0.0.1 to connect to instead of resolving the name.
    std::map<std::string, std::uint16_t> loopback_ports;
    TransferTimeLimits limits;
};

HttpClientSettings deployment_http_settings();

// "Quorvalen/<version>".
std::string http_user_agent();

struct HttpTarget {
    std::string_view method;
    std::string_view path;
};
HttpTarget http_target(HttpRequestKind kind);
const std::string& http_host(const HttpClientSettings& settings, HttpRequestKind kind);

// The header lines the program adds (each ending in CR LF), in order; the token lines only with
// a token.
std::string http_header_lines(const std::optional<std::string_view>& token);

// Largest catalog body accepted.
inline constexpr std::size_t kCatalogBodyLimit = 262'144;

// Why a request gave no result. Callers of http_request never see it; tests and benchmarks do.
enum class HttpFailure {
    Cancelled,
    LimitReached,     // see HttpAttempt::limit
    CatalogStatus,    // FetchCatalog answered with a status other than 200
    CatalogTooLarge,  // FetchCatalog body over kCatalogBodyLimit
    UnsafeToken,      // a token that would break the header line
    Transport,        // resolve, connect, TLS, send or receive failed
};

struct HttpAttempt {
    std::expected<HttpResponse, HttpFailure> outcome = std::unexpected(HttpFailure::Transport);
    std::optional<TransferLimit> limit;  // the limit that ended the request, if one did
    SteadyTime limit_expired{};          // when that limit ran out
};

HttpAttempt attempt_http_request(const HttpClientSettings& settings, HttpRequestKind kind,
                                 const std::optional<std::string_view>& token, std::string_view body,
                                 const CancelFlag* cancel);

// One blocking HTTPS request of the given kind: the response's status (and for FetchCatalog its
// body), or nothing when anything failed. Each call opens and closes its own connection; calls
// on different threads share nothing. `cancel`, when given, may be raised by another thread and
// ends the request without a result at once, whatever the request is waiting for.
std::optional<HttpResponse> http_request(const HttpClientSettings& settings, HttpRequestKind kind,
                                         const std::optional<std::string_view>& token,
                                         std::string_view body,
                                         const CancelFlag* cancel = nullptr);

}  // namespace quorvalen
