/*
 * Feeds check_transfer_limits with hand-made time marks and checks which limit is in force, when
 * it expires and whether it has fired. Every time is given in milliseconds from the fixed start
 * t0, and the current time is passed in, so nothing waits on a real clock.
 */
#include "platform/transfer_limits.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

using std::chrono::milliseconds;

const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
SteadyTime at(int ms) { return t0 + milliseconds(ms); }

struct Case {
    const char* name;
    TransferMarks marks;
    std::optional<TransferLimit> in_force;
    int expires_ms;  // relative to t0; ignored when no limit is in force
};

// An empty optional means that step has not happened yet; the transfer's start is always t0.
TransferMarks marks(std::optional<int> resolved, std::optional<int> connected, std::optional<int> last_sent,
                    std::optional<int> sent, std::optional<int> headers, std::optional<int> last_received,
                    bool reads_body) {
    auto opt = [](std::optional<int> ms) { return ms ? std::optional(at(*ms)) : std::nullopt; };
    return TransferMarks{t0, opt(resolved), opt(connected), opt(last_sent), opt(sent), opt(headers),
                         opt(last_received), reads_body};
}

TEST(TransferLimits, EachPhaseHasItsOwnBound) {
    const TransferTimeLimits limits;  // 2000 / 2000 / 3000 / 3000 / 12000
    // An expiry is the latest mark that counts for the phase plus its bound: resolved at 1500 plus
    // 2000 to connect gives 3500. The body's stall limit is also capped by the deadline: a last
    // byte at 10000 would allow 13000, so 12000 applies.
    const Case cases[] = {
        {"resolving", marks({}, {}, {}, {}, {}, {}, false), TransferLimit::Resolve, 2000},
        {"connecting counts from the end of resolving", marks(1500, {}, {}, {}, {}, {}, false),
         TransferLimit::Connect, 3500},
        {"sending without progress yet", marks(10, 100, {}, {}, {}, {}, false), TransferLimit::Send, 3100},
        {"sending is a stall limit", marks(10, 100, 2000, {}, {}, {}, false), TransferLimit::Send, 5000},
        {"headers count from the end of sending", marks(10, 100, 150, 200, {}, {}, false),
         TransferLimit::ResponseHeaders, 3200},
        {"status-only kinds are done at the headers", marks(10, 100, {}, 100, 300, {}, false), std::nullopt, 0},
        {"first body bytes", marks(10, 100, {}, 100, 300, {}, true), TransferLimit::BodyStall, 3300},
        {"body is a stall limit", marks(10, 100, {}, 100, 300, 5000, true), TransferLimit::BodyStall, 8000},
        {"the catalog deadline cuts the last stall short", marks(10, 100, {}, 100, 300, 10000, true),
         TransferLimit::CatalogDeadline, 12000},
        {"a tie goes to the deadline", marks(10, 100, {}, 100, 300, 9000, true), TransferLimit::CatalogDeadline,
         12000},
        {"headers after the deadline", marks(10, 100, {}, 100, 12500, {}, true), TransferLimit::CatalogDeadline,
         12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current time is t0, before most marks, so the limit and its expiry must follow from
        // the marks and bounds alone.
        const auto check = check_transfer_limits(c.marks, limits, at(0));
        EXPECT_EQ(check.in_force, c.in_force);
        if (!c.in_force) {
            EXPECT_FALSE(check_transfer_limits(c.marks, limits, at(1'000'000)).fired);
            continue;
        }
        EXPECT_EQ(check.expires, at(c.expires_ms));
        // The bound is inclusive: not fired a microsecond before the expiry, fired exactly at it.
        EXPECT_FALSE(check_transfer_limits(c.marks, limits, at(c.expires_ms) - std::chrono::microseconds(1)).fired);
        EXPECT_TRUE(check_transfer_limits(c.marks, limits, at(c.expires_ms)).fired);
    }
}

TEST(TransferLimits, FollowsTheConfiguredBounds) {
    TransferTimeLimits limits;
    limits.connect = milliseconds(250);
    limits.catalog_deadline = milliseconds(900);
    // Resolved at 40 plus 250 to connect gives 290. In the next check the stall limit would run to
    // 3800, so the deadline of 900 wins.
    EXPECT_EQ(check_transfer_limits(marks(40, {}, {}, {}, {}, {}, false), limits, at(0)).expires, at(290));
    EXPECT_EQ(check_transfer_limits(marks(1, 2, {}, 3, 4, 800, true), limits, at(0)).expires, at(900));
}

}  // namespace
}  // namespace quorvalen
