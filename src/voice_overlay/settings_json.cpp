#include "voice_overlay/settings_json.hpp"

#include <array>
#include <limits>
#include <optional>

#include "support/json_text.hpp"

namespace quorvalen {
namespace {

constexpr std::array<std::string_view, 2> kPositionKeys = {"x", "y"};
constexpr std::array<std::string_view, 8> kSettingsKeys = {
    "enabled", "position", "opacity", "avatarSize", "displayNames", "displayUsers", "maxUsers", "disabledGameIds"};
constexpr std::array<std::string_view, 2> kPreferenceKeys = {"version", "settings"};
constexpr std::array<std::string_view, 2> kLegacyPreferenceKeys = {"version", "enabled"};

constexpr std::array<std::string_view, 3> kAvatarSizeWords = {"small", "medium", "large"};
constexpr std::array<std::string_view, 3> kDisplayNamesWords = {"always", "speaking", "never"};
constexpr std::array<std::string_view, 3> kDisplayUsersWords = {"always", "speaking", "active"};

// Every key is required in both forms; a null slot means the member or element is missing.
Result<std::vector<const Json*>> required_members(const Json& value, std::span<const std::string_view> keys,
                                                  bool accepts_array, std::string_view record) {
    auto members = record_members(value, RecordForm{keys, UnknownKeys::Refuse, accepts_array});
    if (!members) return fail(std::string(record) + ": " + members.error());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if ((*members)[i] == nullptr) return fail(std::string(record) + ": missing " + std::string(keys[i]));
    }
    return members;
}

template <class T>
std::optional<T> json_unsigned(const Json& value) {
    const auto wide = json_u64(value);
    if (!wide || *wide > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*wide);
}

// A word as a string, or an object whose single member is the word with the value null.
template <class Enum>
std::optional<Enum> json_enumeration(const Json& value, const std::array<std::string_view, 3>& words) {
    const std::string* word = json_string(value);
    if (word == nullptr && value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        word = &value.begin().key();
    }
    if (word == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (*word == words[i]) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> json_string_list(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        const std::string* text = json_string(element);
        if (text == nullptr) return std::nullopt;
        out.push_back(*text);
    }
    return out;
}

std::string bad_member(std::string_view record, std::string_view key, std::string_view expected) {
    return std::string(record) + ": " + std::string(key) + " is not " + std::string(expected);
}

void append_unsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_position_json(std::string& out, const Position& p) {
    out += "{\"x\":";
    append_unsigned(out, p.x);
    out += ",\"y\":";
    append_unsigned(out, p.y);
    out += '}';
}

}  // namespace

void append_settings_json(std::string& out, const Settings& s) {
    out += "{\"enabled\":";
    append_json_bool(out, s.enabled);
    out += ",\"position\":";
    append_position_json(out, s.position);
    out += ",\"opacity\":";
    append_unsigned(out, s.opacity);
    out += ",\"avatarSize\":";
    append_json_string(out, word_of(s.avatarSize));
    out += ",\"displayNames\":";
    append_json_string(out, word_of(s.displayNames));
    out += ",\"displayUsers\":";
    append_json_string(out, word_of(s.displayUsers));
    out += ",\"maxUsers\":";
    append_unsigned(out, s.maxUsers);
    out += ",\"disabledGameIds\":";
    append_json_array(out, s.disabledGameIds, append_json_string);
    out += '}';
}

std::string write_settings_json(const Settings& settings) {
    std::string out;
    append_settings_json(out, settings);
    return out;
}

std::string write_preference_json(const Preference& preference) {
    std::string out = "{\"version\":";
    append_unsigned(out, preference.version);
    out += ",\"settings\":";
    append_settings_json(out, preference.settings);
    out += '}';
    return out;
}

Json settings_to_json_value(const Settings& s) {
    // Json keeps insertion order, so members are inserted in ascending key order.
    Json ids = Json::array();
    for (const auto& id : s.disabledGameIds) ids.push_back(id);
    Json position = Json::object();
    position["x"] = s.position.x;
    position["y"] = s.position.y;
    Json out = Json::object();
    out["avatarSize"] = std::string(word_of(s.avatarSize));
    out["disabledGameIds"] = std::move(ids);
    out["displayNames"] = std::string(word_of(s.displayNames));
    out["displayUsers"] = std::string(word_of(s.displayUsers));
    out["enabled"] = s.enabled;
    out["maxUsers"] = s.maxUsers;
    out["opacity"] = s.opacity;
    out["position"] = std::move(position);
    return out;
}

Result<Position> position_from_json_value(const Json& value) {
    auto members = required_members(value, kPositionKeys, true, "position");
    if (!members) return fail(members.error());
    const auto x = json_unsigned<std::uint16_t>(*(*members)[0]);
    if (!x) return fail(bad_member("position", "x", "an unsigned 16-bit integer"));
    const auto y = json_unsigned<std::uint16_t>(*(*members)[1]);
    if (!y) return fail(bad_member("position", "y", "an unsigned 16-bit integer"));
    return Position{*x, *y};
}

Result<Settings> settings_from_json_value(const Json& value) {
    auto members = required_members(value, kSettingsKeys, true, "settings");
    if (!members) return fail(members.error());
    const auto& m = *members;
    Settings s;
    const auto enabled = json_bool(*m[0]);
    if (!enabled) return fail(bad_member("settings", "enabled", "a boolean"));
    s.enabled = *enabled;
    auto position = position_from_json_value(*m[1]);
    if (!position) return fail(position.error());
    s.position = *position;
    const auto opacity = json_unsigned<std::uint8_t>(*m[2]);
    if (!opacity) return fail(bad_member("settings", "opacity", "an unsigned 8-bit integer"));
    s.opacity = *opacity;
    const auto avatar_size = json_enumeration<AvatarSize>(*m[3], kAvatarSizeWords);
    if (!avatar_size) return fail(bad_member("settings", "avatarSize", "one of its words"));
    s.avatarSize = *avatar_size;
    const auto display_names = json_enumeration<DisplayNames>(*m[4], kDisplayNamesWords);
    if (!display_names) return fail(bad_member("settings", "displayNames", "one of its words"));
    s.displayNames = *display_names;
    const auto display_users = json_enumeration<DisplayUsers>(*m[5], kDisplayUsersWords);
    if (!display_users) return fail(bad_member("settings", "displayUsers", "one of its words"));
    s.displayUsers = *display_users;
    const auto max_users = json_unsigned<std::uint8_t>(*m[6]);
    if (!max_users) return fail(bad_member("settings", "maxUsers", "an unsigned 8-bit integer"));
    s.maxUsers = *max_users;
    auto ids = json_string_list(*m[7]);
    if (!ids) return fail(bad_member("settings", "disabledGameIds", "an array of strings"));
    s.disabledGameIds = std::move(*ids);
    return s;
}

Result<Preference> preference_from_json_value(const Json& value) {
    auto members = required_members(value, kPreferenceKeys, false, "preference");
    if (!members) return fail(members.error());
    const auto version = json_unsigned<std::uint8_t>(*(*members)[0]);
    if (!version) return fail(bad_member("preference", "version", "an unsigned 8-bit integer"));
    auto settings = settings_from_json_value(*(*members)[1]);
    if (!settings) return fail(settings.error());
    return Preference{*version, std::move(*settings)};
}

Result<LegacyPreference> legacy_preference_from_json_value(const Json& value) {
    auto members = required_members(value, kLegacyPreferenceKeys, false, "legacy preference");
    if (!members) return fail(members.error());
    const auto version = json_unsigned<std::uint8_t>(*(*members)[0]);
    if (!version) return fail(bad_member("legacy preference", "version", "an unsigned 8-bit integer"));
    const auto enabled = json_bool(*(*members)[1]);
    if (!enabled) return fail(bad_member("legacy preference", "enabled", "a boolean"));
    return LegacyPreference{*version, *enabled};
}

}  // namespace quorvalen
