#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// What a window's browser arguments (switches written for the other platform's web engine, such
// as "--disable-features=A,B") come to on this engine.
struct EngineSwitches {
    // Engine features, by their WebKit identifiers, to switch off.
    std::vector<std::string> features_off;
    // Known switches and features that have no setting here: the engine has no such part, or
    // offers no setting for it.
    std::vector<std::string> without_counterpart;
    // Anything else, as written; the caller reports these.
    std::vector<std::string> unknown;
};

// Switches are separated by white space; features of one --disable-features by commas.
EngineSwitches engine_switches(std::string_view browser_arguments);

}  // namespace quorvalen
