#include "shell/gtk/engine_features.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "virtual_display.hpp"

namespace quorvalen::gtk {
namespace {

bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool enabled = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            enabled = webkit_settings_get_feature_enabled(settings, feature) != FALSE;
        }
    }
    webkit_feature_list_unref(features);
    return enabled;
}

// The engine's settings need a display.
TEST(EngineFeatures, TheReputationCheckIsSwitchedOffAndUnknownArgumentsAreAnswered) {
    e2e::VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    for (const auto& [name, value] : e2e::display_environment(display.name())) setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebKitSettings* settings = webkit_settings_new();
    ASSERT_TRUE(feature_enabled(settings, "SafeBrowsing"));
    const auto unknown = apply_browser_arguments(
        settings, "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,WebRtcAllowInputVolumeAdjustment "
                  "--no-sandbox");
    EXPECT_FALSE(feature_enabled(settings, "SafeBrowsing"));
    EXPECT_EQ(unknown, std::vector<std::string>{"--no-sandbox"});
    // Nothing else changed: the PDF viewer stays.
    EXPECT_TRUE(feature_enabled(settings, "PDFJSViewer"));
    g_object_unref(settings);
}

}  // namespace
}  // namespace quorvalen::gtk
