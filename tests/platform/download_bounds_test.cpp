#include "platform/download_bounds.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const SteadyTime kStart = SteadyTime() + 1000h;

SteadyTime at(milliseconds offset) { return kStart + offset; }

TEST(DownloadBounds, TheRateDeadlineFollowsTheLengthOrTheSizeBound) {
    DownloadLimits limits;
    limits.min_bytes_per_second = 16 * 1024;
    limits.rate_allowance = 60s;
    struct Case {
        std::uint64_t rate;
        std::size_t max_bytes;
        std::optional<std::uint64_t> length;
        std::optional<milliseconds> expected;
    };
    const Case cases[] = {
        {16 * 1024, 0, 100'000, 60s + 6104ms},  // 6103.5 ms, rounded up
        {16 * 1024, 0, 0, 60s},
        {16 * 1024, std::size_t{512} << 20, std::nullopt, 60s + 32768s},
        {16 * 1024, 0, std::nullopt, std::nullopt},  // no length and no size bound
        {0, 1000, 1000, std::nullopt},                // no minimum rate
        {1, 0, UINT64_MAX, milliseconds(std::numeric_limits<milliseconds::rep>::max() / 2)},
        // Rates whose remainder times 1000 passes 64 bits: still the length's time, rounded up.
        {UINT64_MAX, 0, UINT64_MAX - 1, 60s + 1000ms},
        {std::uint64_t{1} << 62, 0, (std::uint64_t{1} << 63) - 1, 60s + 2000ms},
        {UINT64_MAX, 0, 1, 60s + 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.value_or(0));
        limits.min_bytes_per_second = c.rate;
        limits.max_bytes = c.max_bytes;
        EXPECT_EQ(rate_deadline(limits, c.length), c.expected);
    }
}

TEST(DownloadBounds, EachBoundEndsTheDownloadExactlyWhenItRunsOut) {
    DownloadLimits limits;
    limits.stall = 30s;
    limits.min_bytes_per_second = 100;
    limits.rate_allowance = 60s;
    limits.max_bytes = 100'000;  // 1000 s before the length is known
    limits.headers = 2h;          // out of the way: its own test follows
    const std::string stalled = "The download stalled: nothing arrived for 30 s.";
    const std::string slow_answered =
        "The download was too slow: it did not finish within 70 s (at least 100 bytes a second are needed).";
    const std::string slow_unanswered =
        "The download was too slow: it did not finish within 18 min (at least 100 bytes a second are needed).";
    struct Case {
        const char* name;
        DownloadMarks marks;
        milliseconds first_end;
        std::string why;
    };
    const Case cases[] = {
        {"no answer yet: the stall counts from the start", {kStart, kStart, false, std::nullopt}, 30s, stalled},
        {"a byte moves the stall on", {kStart, at(25s), true, 1000}, 55s, stalled},
        {"bytes keep coming: the deadline of 1000 bytes", {kStart, at(69s), true, 1000}, 70s, slow_answered},
        {"the length is ignored before the answer is in", {kStart, at(1059s), false, 1000}, 1060s, slow_unanswered},
        {"no length: the size bound stands in", {kStart, at(1059s), true, std::nullopt}, 1060s, slow_unanswered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_bound_reached(limits, c.marks, at(c.first_end - 1ms)), std::nullopt);
        EXPECT_EQ(download_bound_reached(limits, c.marks, at(c.first_end)), c.why);
    }

    // Long spans read in minutes and hours, always rounded up.
    for (const auto& [rate, expected] : {std::pair{1u, "2 h 1 min"}, std::pair{30u, "5 min"}, std::pair{1000u, "68 s"}}) {
        DownloadLimits spans = limits;
        spans.min_bytes_per_second = rate;
        const DownloadMarks trickle{kStart, at(10h), true, 7200};
        const auto why = download_bound_reached(spans, trickle, at(10h));
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(std::string("within ") + expected + " ("), std::string::npos) << *why;
    }

    DownloadLimits fixed;
    fixed.total = 300ms;
    const DownloadMarks fresh{kStart, at(299ms), true, std::nullopt};
    EXPECT_EQ(download_bound_reached(fixed, fresh, at(299ms)), std::nullopt);
    EXPECT_EQ(download_bound_reached(fixed, fresh, at(300ms)), "The request timed out after 300 ms.");
}

TEST(DownloadBounds, TheAnswersHeadersMustBeWholeWithinTheirBoundWhateverTricklesIn) {
    DownloadLimits limits;
    limits.headers = 30s;
    limits.stall = 30s;
    limits.min_bytes_per_second = 16 * 1024;
    limits.max_bytes = std::size_t{512} << 20;  // 9 h 7 min before the length is known
    const std::string late = "The server did not send the answer's headers within 30 s.";
    struct Case {
        const char* name;
        DownloadMarks marks;
        milliseconds first_end;
        std::optional<std::string> why;  // none: still running at the headers' bound
    };
    const Case cases[] = {
        {"nothing at all", {kStart, kStart, false, std::nullopt}, 30s, late},
        {"a header line or a 100 Continue every 29 s", {kStart, at(29s), false, std::nullopt}, 30s, late},
        {"a header line a moment ago", {kStart, at(30s - 1ms), false, std::nullopt}, 30s, late},
        {"the whole headers at 29 s, then body bytes", {kStart, at(29s), true, 100'000}, 59s,
         "The download stalled: nothing arrived for 30 s."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_bound_reached(limits, c.marks, at(c.first_end - 1ms)), std::nullopt);
        EXPECT_EQ(download_bound_reached(limits, c.marks, at(c.first_end)), c.why);
    }
}

}  // namespace
}  // namespace quorvalen
