#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// Whom a download trusts: the system's store or a CA file, and, for tests, host names sent to
// ports on 127.0.0.1 (whatever port the URL names).
struct HttpsTrust {
    std::filesystem::path ca_file;
    std::map<std::string, std::uint16_t> loopback_ports;
};

struct DownloadLimits {
    std::chrono::milliseconds connect{10'000};  // TCP connection and TLS handshake
    std::chrono::milliseconds stall{30'000};    // no byte received for this long ends the download
    std::optional<std::chrono::milliseconds> total;
    std::size_t max_bytes = 0;
};

struct DownloadProgress {
    // Once the response is known to be good, with its Content-Length when it gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // For each chunk of body bytes.
    std::function<void(std::size_t chunk_length)> chunk;
};

// One GET of an https URL under the program's transport rules (TLS 1.2, verification on, no
// redirects, no proxy): the body of a 200 answer, or a text that says why there is none.
// `cancel`, when given, may be raised from another thread.
Result<std::string> https_download(const HttpsTrust& trust, std::string_view url, const DownloadLimits& limits,
                                   const DownloadProgress& progress = {},
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvalen
