#include "shell/plugins/webview/browser_arguments.hpp"

#include <algorithm>
#include <iterator>

namespace quorvalen {
namespace {

struct DisabledFeature {
    std::string_view name;
    // Empty: nothing to switch off here.
    std::string_view engine_feature;
};

constexpr DisabledFeature kKnownFeatures[] = {
    // Edge's own pop-up UI over pages and over PDF documents; this engine shows nothing of the kind.
    {"msWebOOUI", ""},
    {"msPdfOOUI", ""},
    // The reputation check of visited addresses and downloads against the browser maker's service.
    {"msSmartScreenProtection", "SafeBrowsing"},
    // The engine's own adjustment of the microphone's input volume during calls: WebKitGTK has no
    // setting for what its audio capture does to the input volume.
    {"WebRtcAllowInputVolumeAdjustment", ""},
};

constexpr std::string_view kDisableFeatures = "--disable-features=";

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = std::min(text.find_first_of(separators), text.size());
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return parts;
}

void add_disabled_feature(EngineSwitches& switches, std::string_view name) {
    const auto known = std::find_if(std::begin(kKnownFeatures), std::end(kKnownFeatures),
                                    [&](const DisabledFeature& feature) { return feature.name == name; });
    if (known == std::end(kKnownFeatures)) {
        switches.unknown.push_back(std::string(kDisableFeatures) + std::string(name));
    } else if (known->engine_feature.empty()) {
        switches.without_counterpart.emplace_back(name);
    } else {
        switches.features_off.emplace_back(known->engine_feature);
    }
}

}  // namespace

EngineSwitches engine_switches(std::string_view browser_arguments) {
    EngineSwitches switches;
    for (const auto argument : split(browser_arguments, " \t\n\r\f\v")) {
        if (!argument.starts_with(kDisableFeatures)) {
            switches.unknown.emplace_back(argument);
            continue;
        }
        for (const auto feature : split(argument.substr(kDisableFeatures.size()), ",")) {
            add_disabled_feature(switches, feature);
        }
    }
    return switches;
}

}  // namespace quorvalen
