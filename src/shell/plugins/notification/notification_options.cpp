/*
 * Turns the JSON that pages hand to the notification commands into checked structs, and turns such
 * structs back into JSON for answers. Small readers take one field at a time and give either a
 * value or a message that names the field; `take` moves the value into its place or keeps the
 * message. The public readers stop at the first failure, so a caller gets a complete result or one
 * error text, never a half-filled struct. The writers leave out an optional field that holds
 * nothing, so what the page did not give does not come back as null.
 */
#include "shell/plugins/notification/notification_options.hpp"

#include <limits>

#include "shell/ipc/command_args.hpp"

namespace quorvalen {
namespace {

std::string field_error(std::string_view key, std::string_view cause) {
    return "field `" + std::string(key) + "`: " + std::string(cause);
}

// Null and absent are the same: nothing given.
const Json* given(const Json& object, std::string_view key) {
    // The pointer aims into `object` and is good only as long as that object lives unchanged.
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// There are three outcomes: an error, success with no value, and success with text. A caller
// therefore tests the Result first and the optional inside it second. An empty string counts as
// given.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key, std::size_t max_bytes) {
    const Json* value = given(object, key);
    if (value == nullptr) return std::nullopt;
    const std::string* text = json_string(*value);
    if (text == nullptr) return fail(field_error(key, type_mismatch_text(*value, "a string")));
    // The bound counts bytes, not characters: a title of 400 characters that take three bytes each
    // is 1200 bytes and fails the limit of 1024.
    if (text->size() > max_bytes) {
        return fail(field_error(key, "longer than " + std::to_string(max_bytes) + " bytes"));
    }
    return *text;
}

Result<std::string> required_text(const Json& object, std::string_view key, std::size_t max_bytes) {
    auto text = optional_text(object, key, max_bytes);
    // Passed on unchanged, so a field of the wrong type is reported as such and not as missing.
    if (!text) return fail(text.error());
    if (!*text) return fail("missing field `" + std::string(key) + "`");
    return std::move(**text);
}

// A name a later call refers to: not empty.
Result<std::string> required_name(const Json& object, std::string_view key) {
    // An empty string gets through `required_text`, which only asks that the field is there, so
    // names need the further test below. That test looks at the text only after a successful read;
    // a failed one is returned with its own message.
    auto name = required_text(object, key, kMaxNotificationNameBytes);
    if (name && name->empty()) return fail(field_error(key, "must not be empty"));
    return name;
}

Result<std::optional<bool>> optional_flag(const Json& object, std::string_view key) {
    const Json* value = given(object, key);
    if (value == nullptr) return std::nullopt;
    const auto flag = json_bool(*value);
    if (!flag) return fail(field_error(key, type_mismatch_text(*value, "a boolean")));
    return *flag;
}

Result<std::optional<int>> optional_int_in(const Json& object, std::string_view key, int low, int high) {
    const Json* value = given(object, key);
    if (value == nullptr) return std::nullopt;
    const auto number = json_i64(*value);
    // The range is tested before the cast to int, so a number too large for int cannot wrap round
    // into the range. Wrong type, fraction and out of range share one message.
    if (!number || *number < low || *number > high) {
        return fail(field_error(key, "expected a whole number from " + std::to_string(low) + " to " +
                                         std::to_string(high)));
    }
    return static_cast<int>(*number);
}

Result<std::optional<std::string>> optional_theme_name(const Json& object, std::string_view key) {
    auto name = optional_text(object, key, kMaxNotificationNameBytes);
    // An absent name passes, while an empty string was given and is refused. The two length limits
    // differ by one: a name of 256 bytes passes `optional_text` and is then refused here, because
    // `is_theme_name` stops at 255.
    if (name && *name && !is_theme_name(**name)) {
        return fail(field_error(key, "expected a name of the desktop's theme, not a path"));
    }
    return name;
}

// T is deduced from both the result and `into`, so the two must hold exactly the same type. That
// is why an optional flag is first read into an optional local and given its default afterwards.
// On failure `into` keeps its old value and only `error` changes.
template <class T>
bool take(Result<T>&& result, T& into, std::string& error) {
    if (!result) {
        error = std::move(result.error());
        return false;
    }
    into = std::move(*result);
    return true;
}

}  // namespace

bool is_theme_name(std::string_view name) {
    // The empty test comes first because front() on an empty view is undefined. Refusing a leading
    // dot rules out "..", and the character set below has no slash, so the name cannot lead to
    // another folder: "bell-1" passes, "../bell" fails here and "a/bell" fails at the slash.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (const char c : name) {
        // Plain ASCII ranges keep the answer independent of the locale, and the bytes of a
        // multi-byte UTF-8 character match none of them.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

Result<NotificationOptions> read_notification_options(const Json& value) {
    if (!value.is_object()) return fail(type_mismatch_text(value, "an object"));
    NotificationOptions options;
    std::string error;
    // Refused rather than ignored, since dropping the key would show the notification at once
    // instead of later. A null schedule passes as not given.
    if (given(value, "schedule") != nullptr) {
        return fail("scheduled notifications are not offered on this desktop; show it when it is due");
    }
    if (const Json* id = given(value, "id")) {
        const auto number = json_i64(*id);
        // Checked before the cast: 2147483648 is refused here instead of turning into a negative
        // id.
        if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
            *number > std::numeric_limits<std::int32_t>::max()) {
            return fail(field_error("id", "expected a 32-bit whole number"));
        }
        options.id = static_cast<std::int32_t>(*number);
    }
    // These locals keep "not given" apart from a given value until the defaults are filled in. The
    // choice between the two texts goes by presence, not by length: an empty `largeBody` beside
    // the body "hi" leaves the notification with an empty body.
    std::optional<std::string> body;
    std::optional<std::string> large_body;
    std::optional<bool> group_summary;
    std::optional<bool> silent;
    // Each `&&` stops the chain at the first failure, so the order of the fields decides which
    // error the page sees: with no title and a numeric body, the missing title is reported. The
    // fields already filled are dropped with `options`.
    const bool read = take(required_text(value, "title", kMaxNotificationTitleBytes), options.title, error) &&
                      take(optional_text(value, "body", kMaxNotificationBodyBytes), body, error) &&
                      take(optional_text(value, "largeBody", kMaxNotificationBodyBytes), large_body, error) &&
                      take(optional_text(value, "channelId", kMaxNotificationNameBytes), options.channel_id, error) &&
                      take(optional_text(value, "actionTypeId", kMaxNotificationNameBytes), options.action_type_id,
                           error) &&
                      take(optional_text(value, "group", kMaxNotificationNameBytes), options.group, error) &&
                      take(optional_flag(value, "groupSummary"), group_summary, error) &&
                      take(optional_theme_name(value, "sound"), options.sound, error) &&
                      take(optional_theme_name(value, "icon"), options.icon, error) &&
                      take(optional_flag(value, "silent"), silent, error);
    if (!read) return fail(std::move(error));
    // The desktop shows one text; the long form is the one meant for it when there is room.
    options.body = large_body ? std::move(*large_body) : body.value_or("");
    options.group_summary = group_summary.value_or(false);
    options.silent = silent.value_or(false);
    if (const Json* extra = given(value, "extra")) {
        if (!extra->is_object()) return fail(field_error("extra", type_mismatch_text(*extra, "an object")));
        // Measured on the serialized text, so quotes, braces and key names count as well: {"a":1}
        // uses 7 bytes of the limit.
        if (extra->dump().size() > kMaxNotificationExtraBytes) {
            return fail(field_error("extra", "larger than " + std::to_string(kMaxNotificationExtraBytes) + " bytes"));
        }
        options.extra = *extra;
    }
    return options;
}

Result<std::vector<NotificationActionType>> read_action_types(const Json& value) {
    if (!value.is_array()) return fail(type_mismatch_text(value, "an array of action types"));
    // Counted before an entry is read. With the limit on actions below, one call can bring at most
    // 64 * 16 = 1024 actions.
    if (value.size() > kMaxActionTypes) {
        return fail("more than " + std::to_string(kMaxActionTypes) + " action types");
    }
    std::vector<NotificationActionType> types;
    for (const Json& entry : value) {
        if (!entry.is_object()) return fail(type_mismatch_text(entry, "an action type object"));
        NotificationActionType type;
        std::string error;
        // The id is read first because the later messages name the action type by it.
        if (!take(required_name(entry, "id"), type.id, error)) return fail(std::move(error));
        const Json* actions = given(entry, "actions");
        // The field must be there, but an empty array is accepted and gives a type without
        // actions.
        if (actions == nullptr) return fail("action type " + type.id + ": missing field `actions`");
        if (!actions->is_array()) {
            return fail("action type " + type.id + ": " + field_error("actions", type_mismatch_text(*actions, "an array")));
        }
        if (actions->size() > kMaxActionsPerType) {
            return fail("action type " + type.id + ": more than " + std::to_string(kMaxActionsPerType) + " actions");
        }
        for (const Json& item : *actions) {
            if (!item.is_object()) return fail("action type " + type.id + ": " + type_mismatch_text(item, "an action object"));
            NotificationAction action;
            // The id must not be empty, while an empty title is accepted.
            if (!take(required_name(item, "id"), action.id, error) ||
                !take(required_text(item, "title", kMaxNotificationNameBytes), action.title, error)) {
                return fail("action type " + type.id + ": " + error);
            }
            // The service's own key for a click on the notification itself.
            if (action.id == "default") return fail("action type " + type.id + ": the action id `default` is reserved");
            type.actions.push_back(std::move(action));
        }
        // Types are kept in the page's order, and an id that occurs twice is passed on twice. Any
        // later failure drops the whole list.
        types.push_back(std::move(type));
    }
    return types;
}

Result<NotificationChannel> read_notification_channel(const Json& value) {
    if (!value.is_object()) return fail(type_mismatch_text(value, "a channel object"));
    NotificationChannel channel;
    std::string error;
    std::optional<int> importance;
    const bool read = take(required_name(value, "id"), channel.id, error) &&
                      take(required_text(value, "name", kMaxNotificationNameBytes), channel.name, error) &&
                      take(optional_text(value, "description", kMaxNotificationNameBytes), channel.description,
                           error) &&
                      take(optional_theme_name(value, "sound"), channel.sound, error) &&
                      take(optional_flag(value, "lights"), channel.lights, error) &&
                      take(optional_text(value, "lightColor", kMaxNotificationNameBytes), channel.light_color, error) &&
                      take(optional_flag(value, "vibration"), channel.vibration, error) &&
                      take(optional_int_in(value, "importance", 0, 4), importance, error) &&
                      take(optional_int_in(value, "visibility", -1, 1), channel.visibility, error);
    if (!read) return fail(std::move(error));
    // An absent importance becomes 3, which the page API calls Default. Visibility has no such
    // default and stays empty.
    channel.importance = importance.value_or(3);
    return channel;
}

// The id comes as its own argument because `options.id` is empty when the page chose none. `data`
// and `attachments` are written with fixed empty values, so a listener can read them without
// testing for them first.
Json active_notification_json(std::int32_t id, const NotificationOptions& options) {
    Json out = Json::object();
    out["id"] = id;
    out["title"] = options.title;
    out["body"] = options.body;
    if (options.group) out["group"] = *options.group;
    out["groupSummary"] = options.group_summary;
    out["data"] = Json::object();
    out["extra"] = options.extra;
    out["attachments"] = Json::array();
    if (options.action_type_id) out["actionTypeId"] = *options.action_type_id;
    if (options.sound) out["sound"] = *options.sound;
    return out;
}

// The keys and value types are those `read_notification_channel` takes, so a listed channel can be
// handed back to it. A channel made from only an id and a name comes back with those two and
// importance 3.
Json notification_channel_json(const NotificationChannel& channel) {
    Json out = Json::object();
    out["id"] = channel.id;
    out["name"] = channel.name;
    if (channel.description) out["description"] = *channel.description;
    if (channel.sound) out["sound"] = *channel.sound;
    if (channel.lights) out["lights"] = *channel.lights;
    if (channel.light_color) out["lightColor"] = *channel.light_color;
    if (channel.vibration) out["vibration"] = *channel.vibration;
    out["importance"] = channel.importance;
    if (channel.visibility) out["visibility"] = *channel.visibility;
    return out;
}

}  // namespace quorvalen
