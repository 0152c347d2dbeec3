#pragma once
#include <string>

#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "voice_overlay/overlay_settings.hpp"

namespace quorvalen {

// Compact text, members in declaration order: the settings file, the settings replies and events,
// and the render snapshot embed exactly these bytes.
std::string write_settings_json(const Settings& settings);
void append_settings_json(std::string& out, const Settings& settings);
std::string write_preference_json(const Preference& preference);

// The same content as a generic value whose objects list their members in ascending key order.
Json settings_to_json_value(const Settings& settings);

// Readers check types and widths only (ranges belong to validate_overlay_settings). Settings and
// Position come as an object with exactly their keys or as an array of their values in order; the
// two preference records as objects only. The failure text is for logs: callers answer with
// their own sentence.
Result<Settings> settings_from_json_value(const Json& value);
Result<Position> position_from_json_value(const Json& value);
Result<Preference> preference_from_json_value(const Json& value);
Result<LegacyPreference> legacy_preference_from_json_value(const Json& value);

}  // namespace quorvalen
