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

#include "platform/download_bounds.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Whom a download trusts: the system's store or a CA file, and, for tests, host names sent to
// ports on 127.0.0.1 (whatever port the URL names).
struct HttpsTrust {
    std::filesystem::path ca_file;
    std::map<std::string, std::uint16_t> loopback_ports;
};

// How often a running download looks at its bounds and its cancel flag when nothing arrives.
inline constexpr std::chrono::milliseconds kDownloadTick{100};

struct DownloadProgress {
    // Once the response is known to be good, with its Content-Length when it gave one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // For each chunk of body bytes.
    std::function<void(std::size_t chunk_length)> chunk;
};

// One GET of an https URL under the program's transport rules (TLS 1.2, verification on, no
// redirects, no proxy) and `limits`: the body of a 200 answer, or a text that says why there is
// none. `cancel`, when given, may be raised from another thread; the download sees it, and its
// clock, within kDownloadTick.
Result<std::string> https_download(const HttpsTrust& trust, std::string_view url, const DownloadLimits& limits,
                                   const DownloadProgress& progress = {},
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvalen
