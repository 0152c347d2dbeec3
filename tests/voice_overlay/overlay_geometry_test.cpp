#include "voice_overlay/overlay_geometry.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <vector>

#include "harness/case_name.hpp"
#include "voice_overlay/overlay_window_ops.hpp"

namespace quorvalen {
namespace {

struct AreaCase {
    const char* what;
    ScreenRect client;
    ScreenRect monitor;
    std::optional<ScreenRect> expected;
};
void PrintTo(const AreaCase& row, std::ostream* out) { *out << row.what; }


class VoiceOverlayPlacementArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(VoiceOverlayPlacementArea, IsTheClientPartOnTheMonitorOrNone) {
    const auto& c = GetParam();
    EXPECT_EQ(visible_target_area(c.client, c.monitor), c.expected) << c.what;
}

constexpr ScreenRect kFullHd{0, 0, 1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceOverlayPlacementArea,
    ::testing::Values(
        AreaCase{"partly left of its monitor", {-100, 50, 1920, 1080}, kFullHd, ScreenRect{0, 50, 1820, 1030}},
        AreaCase{"inside its monitor", {10, 20, 800, 600}, kFullHd, ScreenRect{10, 20, 800, 600}},
        AreaCase{"on a monitor right of the first", {1800, 0, 400, 300}, {1920, 0, 1280, 1024},
                 ScreenRect{1920, 0, 280, 300}},
        AreaCase{"31 pixels wide", {0, 0, 31, 500}, kFullHd, std::nullopt},
        AreaCase{"31 pixels high", {0, 0, 500, 31}, kFullHd, std::nullopt},
        AreaCase{"31 pixels wide on the monitor", {1889, 0, 100, 100}, kFullHd, std::nullopt},
        AreaCase{"32 by 32", {0, 0, 32, 32}, kFullHd, ScreenRect{0, 0, 32, 32}},
        AreaCase{"off the monitor", {2000, 0, 100, 100}, kFullHd, std::nullopt},
        AreaCase{"client right edge past INT32_MAX", {INT_MAX - 10, 0, 100, 100}, {INT_MAX - 200, 0, 150, 100},
                 std::nullopt},
        AreaCase{"monitor bottom edge past INT32_MAX", {0, INT_MAX - 100, 100, 64}, {0, INT_MAX - 100, 100, 200},
                 std::nullopt},
        AreaCase{"the widest area there is", {INT_MIN, 0, INT_MAX, 100}, {INT_MIN, 0, INT_MAX, 100},
                 ScreenRect{INT_MIN, 0, INT_MAX, 100}},
        AreaCase{"edges at INT32_MAX exactly", {INT_MAX - 64, 0, 64, 64}, {INT_MAX - 64, 0, 64, 64},
                 ScreenRect{INT_MAX - 64, 0, 64, 64}}),
    [](const auto& row) { return testing::case_name(row.param.what); });

TEST(VoiceOverlayPlacementMonitor, IsTheOneSharingTheLargestAreaAndNoneWithoutIntersection) {
    const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {3840, 0, 800, 600}};
    EXPECT_EQ(monitor_for_window({1800, 100, 400, 300}, monitors), monitors[1]);
    EXPECT_EQ(monitor_for_window({1700, 100, 400, 300}, monitors), monitors[0]);
    // An even split stays with the first.
    EXPECT_EQ(monitor_for_window({1820, 100, 200, 300}, monitors), monitors[0]);
    EXPECT_EQ(monitor_for_window({0, 2000, 400, 300}, monitors), std::nullopt);
    // Touching an edge is no intersection.
    EXPECT_EQ(monitor_for_window({-400, 0, 400, 300}, monitors), std::nullopt);
    EXPECT_EQ(monitor_for_window({0, 0, 10, 10}, {}), std::nullopt);
    EXPECT_EQ(monitor_for_window({INT_MIN, INT_MIN, INT_MAX, INT_MAX}, std::vector<ScreenRect>{{-1, -1, 2, 2}}),
              std::nullopt);
}

TEST(VoiceOverlayPlacementStyles, SetTheFourBitsClearTheTaskbarEntryAndKeepEveryOtherBit) {
    EXPECT_EQ(overlay_window_styles(0), 0x080800A0u);
    EXPECT_EQ(overlay_window_styles(overlay_style::kAppWindow | 0x1 | 0x80000000u), 0x880800A1u);
    EXPECT_EQ(overlay_window_styles(0xFFFFFFFFu), 0xFFFBFFFFu);
}

}  // namespace
}  // namespace quorvalen
