/*
 * Feeds argument strings to `engine_switches` and checks how it sorts them into three lists:
 * engine features to turn off, known names that have no engine counterpart, and arguments it does
 * not recognise.
 */
#include "shell/plugins/webview/browser_arguments.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

using Texts = std::vector<std::string>;

TEST(BrowserArguments, EachSwitchMapsToAnEngineFeatureToNothingOrIsReported) {
    // The lists are compared in input order. An unknown item of a `--disable-features=` list is
    // reported with the switch put back in front, so `mswebooui,msWebOOUIx` yields two complete
    // texts. Without the `=`, the switch and its value are two separate unknown arguments.
    const struct {
        const char* arguments;
        Texts features_off;
        Texts without_counterpart;
        Texts unknown;
    } cases[] = {
        {"", {}, {}, {}},
        {"   ", {}, {}, {}},
        {"--disable-features=msSmartScreenProtection", {"SafeBrowsing"}, {}, {}},
        {"--disable-features=msWebOOUI,msPdfOOUI", {}, {"msWebOOUI", "msPdfOOUI"}, {}},
        {"--disable-features=WebRtcAllowInputVolumeAdjustment", {}, {"WebRtcAllowInputVolumeAdjustment"}, {}},
        {"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WebRtcAllowInputVolumeAdjustment",
         {"SafeBrowsing"},
         {"msWebOOUI", "msPdfOOUI", "WebRtcAllowInputVolumeAdjustment"},
         {}},
        // Empty list items and several switches.
        {" --disable-features=,msWebOOUI,,  --disable-features=msSmartScreenProtection\t",
         {"SafeBrowsing"},
         {"msWebOOUI"},
         {}},
        {"--disable-features=", {}, {}, {}},
        // Names are matched whole and with their case.
        {"--disable-features=mswebooui,msWebOOUIx", {}, {}, {"--disable-features=mswebooui", "--disable-features=msWebOOUIx"}},
        {"--autoplay-policy=no-user-gesture-required --enable-features=msWebOOUI --disable-features msWebOOUI",
         {},
         {},
         {"--autoplay-policy=no-user-gesture-required", "--enable-features=msWebOOUI", "--disable-features",
          "msWebOOUI"}},
    };
    // The streamed argument string tells which row failed, since the expectations do not stop the
    // loop.
    for (const auto& c : cases) {
        const auto switches = engine_switches(c.arguments);
        EXPECT_EQ(switches.features_off, c.features_off) << c.arguments;
        EXPECT_EQ(switches.without_counterpart, c.without_counterpart) << c.arguments;
        EXPECT_EQ(switches.unknown, c.unknown) << c.arguments;
    }
}

}  // namespace
}  // namespace quorvalen
