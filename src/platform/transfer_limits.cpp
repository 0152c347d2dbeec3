#include "platform/transfer_limits.hpp"

#include <algorithm>

namespace quorvalen {

const char* transfer_limit_name(TransferLimit limit) {
    switch (limit) {
        case TransferLimit::Resolve: return "resolve";
        case TransferLimit::Connect: return "connect";
        case TransferLimit::Send: return "send";
        case TransferLimit::ResponseHeaders: return "response headers";
        case TransferLimit::BodyStall: return "body stall";
        case TransferLimit::CatalogDeadline: return "catalog deadline";
    }
    return "unknown";
}

namespace {

SteadyTime latest(SteadyTime a, const std::optional<SteadyTime>& b) { return b ? std::max(a, *b) : a; }

struct Bound {
    TransferLimit limit;
    SteadyTime expires;
};

std::optional<Bound> bound_in_force(const TransferMarks& m, const TransferTimeLimits& limits) {
    if (m.headers) {
        if (!m.reads_body) return std::nullopt;
        const Bound stall{TransferLimit::BodyStall, latest(*m.headers, m.last_received) + limits.receive};
        const Bound deadline{TransferLimit::CatalogDeadline, m.start + limits.catalog_deadline};
        // On a tie the deadline is the one that ends the request.
        return deadline.expires <= stall.expires ? deadline : stall;
    }
    if (m.sent) return Bound{TransferLimit::ResponseHeaders, *m.sent + limits.receive};
    if (m.connected) return Bound{TransferLimit::Send, latest(*m.connected, m.last_sent) + limits.send};
    if (m.resolved) return Bound{TransferLimit::Connect, *m.resolved + limits.connect};
    return Bound{TransferLimit::Resolve, m.start + limits.resolve};
}

}  // namespace

LimitCheck check_transfer_limits(const TransferMarks& marks, const TransferTimeLimits& limits,
                                 SteadyTime now) {
    const auto bound = bound_in_force(marks, limits);
    if (!bound) return LimitCheck{};
    return LimitCheck{bound->limit, bound->expires, now >= bound->expires};
}

}  // namespace quorvalen
