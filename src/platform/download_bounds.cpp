#include "platform/download_bounds.hpp"

#include <algorithm>
#include <limits>

namespace quorvalen {
namespace {

using std::chrono::milliseconds;

// Rounded up to what a reader takes in at a glance: "30 s", "18 min", "9 h 8 min".
std::string span_text(milliseconds span) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(span).count();
    if (seconds < 120) return std::to_string(seconds) + " s";
    const auto minutes = (seconds + 59) / 60;
    if (minutes < 120) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

std::optional<milliseconds> rate_deadline(const DownloadLimits& limits, std::optional<std::uint64_t> content_length) {
    if (limits.min_bytes_per_second == 0) return std::nullopt;
    std::uint64_t length = 0;
    if (content_length) {
        length = *content_length;
    } else if (limits.max_bytes != 0) {
        length = limits.max_bytes;
    } else {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<milliseconds::rep>::max() / 2;
    const std::uint64_t rate = limits.min_bytes_per_second;
    const std::uint64_t whole_seconds = length / rate;
    if (whole_seconds > kMax / 1000) return milliseconds(kMax);
    // Rounded up, so that a download at exactly the minimum rate still ends in time.
    // In 128 bits: the remainder times 1000 passes 64 for rates above about 1.8e16 bytes a second.
    __extension__ typedef unsigned __int128 Wide;
    const auto part_ms = static_cast<std::uint64_t>((Wide{length % rate} * 1000 + rate - 1) / rate);
    const std::uint64_t transfer_ms = whole_seconds * 1000 + part_ms;
    const std::uint64_t allowance_ms = static_cast<std::uint64_t>(std::max<milliseconds::rep>(0, limits.rate_allowance.count()));
    if (transfer_ms > kMax - allowance_ms) return milliseconds(kMax);
    return milliseconds(static_cast<milliseconds::rep>(transfer_ms + allowance_ms));
}

std::optional<std::string> download_bound_reached(const DownloadLimits& limits, const DownloadMarks& marks,
                                                  SteadyTime now) {
    const auto elapsed = now - marks.start;
    if (limits.total && elapsed >= *limits.total) {
        return "The request timed out after " + std::to_string(limits.total->count()) + " ms.";
    }
    if (!marks.answered && elapsed >= limits.headers) {
        return "The server did not send the answer's headers within " + span_text(limits.headers) + ".";
    }
    // Until the answer says how long it is, the size bound stands in for its length.
    if (const auto deadline = rate_deadline(limits, marks.answered ? marks.content_length : std::nullopt);
        deadline && elapsed >= *deadline) {
        return "The download was too slow: it did not finish within " + span_text(*deadline) + " (at least " +
               std::to_string(limits.min_bytes_per_second) + " bytes a second are needed).";
    }
    if (now - marks.last_byte >= limits.stall) {
        return "The download stalled: nothing arrived for " + span_text(limits.stall) + ".";
    }
    return std::nullopt;
}

}  // namespace quorvalen
