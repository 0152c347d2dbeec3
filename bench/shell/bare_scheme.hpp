#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvalen::bench {

// The baselines of the bridge benchmarks: what a bare custom-scheme handler does with a request
// body, read synchronously in 64 KiB chunks. Nothing on a read error.
std::optional<std::string> read_whole_body(WebKitURISchemeRequest* request);
std::optional<std::uint64_t> read_and_discard_body(WebKitURISchemeRequest* request);

// The Origin header, or "*" without one.
std::string origin_or_any(WebKitURISchemeRequest* request);

}  // namespace quorvalen::bench
