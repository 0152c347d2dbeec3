#pragma once
#include <chrono>
#include <optional>

#include "support/wait_clock.hpp"

namespace quorvalen {

// Bounds of one HTTPS request's phases. Send, receive and body waits are stall limits: they
// count from the last progress. The catalog deadline counts from the request's start.
struct TransferTimeLimits {
    std::chrono::milliseconds resolve{2000};
    std::chrono::milliseconds connect{2000};  // TCP connection and TLS handshake
    std::chrono::milliseconds send{3000};
    std::chrono::milliseconds receive{3000};  // response headers, then each wait for body bytes
    std::chrono::milliseconds catalog_deadline{12000};
};

enum class TransferLimit { Resolve, Connect, Send, ResponseHeaders, BodyStall, CatalogDeadline };

const char* transfer_limit_name(TransferLimit limit);

// The moments a request reached, on the steady clock.
struct TransferMarks {
    SteadyTime start;
    std::optional<SteadyTime> resolved;       // the first connection attempt began
    std::optional<SteadyTime> connected;      // connection and TLS ready, request about to go out
    std::optional<SteadyTime> last_sent;      // request body bytes last went out
    std::optional<SteadyTime> sent;           // the whole request is out
    std::optional<SteadyTime> headers;        // the final response headers are in
    std::optional<SteadyTime> last_received;  // body bytes last came in
    bool reads_body = false;                  // the body is read after the headers
};

struct LimitCheck {
    std::optional<TransferLimit> in_force;  // none once only the result is left to take
    SteadyTime expires = SteadyTime::max();
    bool fired = false;
};

// The limit of the phase the request is in, and whether it has run out at `now`.
LimitCheck check_transfer_limits(const TransferMarks& marks, const TransferTimeLimits& limits,
                                 SteadyTime now);

}  // namespace quorvalen
