#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/wait_clock.hpp"

namespace quorvalen {

struct DownloadLimits {
    std::chrono::milliseconds connect{10'000};  // TCP connection and TLS handshake
    // The final answer's status line and headers must all be in this long after the start: header
    // lines or interim answers ("100 Continue") dripped in one by one cannot hold a download open.
    std::chrono::milliseconds headers{30'000};
    // No new byte (of the answer's headers or body) for this long ends the download.
    std::chrono::milliseconds stall{30'000};
    // A fixed bound on the whole download, from its start.
    std::optional<std::chrono::milliseconds> total;
    // When above 0, the whole download must also end within `rate_allowance` plus the time its
    // length takes at this many bytes a second: the Content-Length, or `max_bytes` when the answer
    // gives none. So a server that trickles bytes cannot hold a download open for longer.
    std::uint64_t min_bytes_per_second = 0;
    std::chrono::milliseconds rate_allowance{60'000};
    std::size_t max_bytes = 0;  // 0: no bound
    // What the bounds are measured with; null means the steady clock.
    std::shared_ptr<const WaitClock> clock;
};

// The moments a download reached, on its clock.
struct DownloadMarks {
    SteadyTime start;
    SteadyTime last_byte;  // the last header or body bytes, or the start
    bool answered = false;  // the final answer's headers are in
    std::optional<std::uint64_t> content_length;
};

// How long the whole download may take from its start under the rate bound; none without one
// (no minimum rate, or neither a length nor a size bound). Saturates instead of overflowing.
std::optional<std::chrono::milliseconds> rate_deadline(const DownloadLimits& limits,
                                                       std::optional<std::uint64_t> content_length);

// Why the download must end at `now`, or none while every bound holds.
std::optional<std::string> download_bound_reached(const DownloadLimits& limits, const DownloadMarks& marks,
                                                  SteadyTime now);

}  // namespace quorvalen
