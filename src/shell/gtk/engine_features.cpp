#include "shell/gtk/engine_features.hpp"

#include "shell/plugins/webview/browser_arguments.hpp"

namespace quorvalen::gtk {
namespace {

// A feature this build of the engine does not list is not part of it: there is nothing to turn off.
void switch_off_feature(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    const gsize count = webkit_feature_list_get_length(features);
    for (gsize i = 0; i < count; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
            break;
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

std::vector<std::string> apply_browser_arguments(WebKitSettings* settings, std::string_view arguments) {
    auto switches = engine_switches(arguments);
    for (const auto& feature : switches.features_off) switch_off_feature(settings, feature);
    return std::move(switches.unknown);
}

}  // namespace quorvalen::gtk
