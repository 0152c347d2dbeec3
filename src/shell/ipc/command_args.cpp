/*
 * Reads a command's named arguments out of the call's JSON payload and turns each into a C++ value
 * or an error text. Lookups start in find(), which tells three cases apart: a failure for a bytes
 * payload, a null pointer for an absent key, and a pointer to the member. required() turns absence
 * into a failure, while the optional readers turn absence and JSON null into an empty result. The
 * typed readers then check the value itself and report through invalid(), so the text names both
 * key and command.
 */
#include "shell/ipc/command_args.hpp"

#include <limits>

#include "support/unicode.hpp"

namespace quorvalen {
namespace {

std::string mismatch(const Json& value, std::string_view expected) { return type_mismatch_text(value, expected); }

// Integers in the wrong range read "invalid value"; other types "invalid type".
std::string integer_mismatch(const Json& value, std::string_view expected) {
    // A refused -1 gives "invalid value: integer -1, expected an unsigned 32-bit integer", while a
    // text in its place is reported as an invalid type.
    if (value.is_number_integer()) return "invalid value: integer " + value.dump() + ", expected " + std::string(expected);
    return mismatch(value, expected);
}

}  // namespace

std::string type_mismatch_text(const Json& value, std::string_view expected) {
    // Built payloads may hold a non-negative integer in signed form; say only what it is.
    const std::string found = value.is_number_integer() ? "an integer" : json_type_phrase(value);
    return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view cause) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(cause);
}

Result<const Json*> CommandArgs::find(std::string_view key) const {
    // This comes before any lookup, so even an optional argument fails on a bytes payload instead
    // of reading as absent.
    if (std::holds_alternative<RawBytes>(invocation_.payload)) {
        return fail(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload"));
    }
    const Json& payload = std::get<Json>(invocation_.payload);
    // A payload that is null, an array or a plain value has no members: optional arguments are
    // then empty and required ones missing.
    if (!payload.is_object()) return nullptr;
    const auto found = payload.find(std::string(key));
    // The pointer leads into the invocation's payload and is valid only as long as that payload is
    // there and unchanged.
    return found == payload.end() ? nullptr : &*found;
}

Result<const Json*> CommandArgs::required(std::string_view key) const {
    auto value = find(key);
    if (!value) return value;
    // Only an absent key is refused here. A member that is JSON null passes, and it is up to each
    // reader to take it or report a type mismatch.
    if (*value == nullptr) {
        return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    return value;
}

Result<const Json*> CommandArgs::member(std::string_view key) const { return required(key); }

Result<const Json*> CommandArgs::optional_member(std::string_view key) const {
    auto value = find(key);
    // Failures, absent keys and real values pass through as they are; what remains is a JSON null,
    // which becomes a null pointer so that callers have one case to test.
    if (!value || *value == nullptr || !(*value)->is_null()) return value;
    return static_cast<const Json*>(nullptr);
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const std::string* text = json_string(**value);
    if (text == nullptr) return fail(invalid(key, mismatch(**value, "a string")));
    // The bridge's reader refuses lone surrogates; this keeps text arguments valid UTF-8 whatever
    // built the payload.
    if (!is_valid_utf8(*text)) return fail(invalid(key, "invalid value: a string that is not valid UTF-8, expected a string"));
    return *text;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    // The pointer is tested before the value, as an absent key has nothing to look into. An empty
    // text is still a value: {"a": ""} gives "", while {} and {"a": null} give none.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
    // Goes through text() so that a present value meets the same type and UTF-8 checks, with the
    // same error texts.
    auto text = this->text(key);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    // json_bool gives an optional, so a valid false is not mistaken for a failed read.
    const auto flag = json_bool(**value);
    if (!flag) return fail(invalid(key, mismatch(**value, "a boolean")));
    return *flag;
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const auto number = json_u32(**value);
    // integer_mismatch() rather than mismatch(), so that an integer out of range is told apart
    // from a value of another type.
    if (!number) return fail(invalid(key, integer_mismatch(**value, "an unsigned 32-bit integer")));
    return *number;
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const auto number = json_u64(**value);
    if (!number) return fail(invalid(key, integer_mismatch(**value, "an unsigned 64-bit integer")));
    return *number;
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>();
    const auto number = json_u64(**value);
    // Differs from u64() in its text, which tells the page that null is accepted too.
    if (!number) return fail(invalid(key, integer_mismatch(**value, "an unsigned 64-bit integer or null")));
    return std::optional<std::uint64_t>(*number);
}

Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<bool>();
    const auto flag = json_bool(**value);
    if (!flag) return fail(invalid(key, mismatch(**value, "a boolean")));
    return std::optional<bool>(*flag);
}

namespace {

std::optional<double> finite_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    // Integers are accepted too, but above 2^53 a double cannot hold each one: 9007199254740993
    // becomes 9007199254740992.
    const double number = value.get<double>();
    // A payload built in the program can hold NaN or infinity, which JSON text has no way to
    // write; commands get neither.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace

Result<double> CommandArgs::number(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const auto number = finite_number(**value);
    if (!number) return fail(invalid(key, mismatch(**value, "a number")));
    return *number;
}

Result<std::optional<double>> CommandArgs::optional_number(std::string_view key) const {
    auto value = find(key);
    if (!value) return fail(value.error());
    if (*value == nullptr || (*value)->is_null()) return std::optional<double>();
    // The second lookup finds the same member, and number() brings its finite check and error text
    // along.
    auto number = this->number(key);
    if (!number) return fail(number.error());
    return std::optional<double>(*number);
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
    // No array can exceed this limit, so the empty refusal text is never used.
    return text_list(key, std::numeric_limits<std::size_t>::max(), {});
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key, std::size_t max_count,
                                                        std::string_view too_many) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_array()) return fail(invalid(key, mismatch(**value, "a sequence of strings")));
    // The caller's text is returned as it is, without the key and command that invalid() would
    // add. The limit itself is allowed: with a `max_count` of 3, three items pass and four are
    // refused.
    if ((*value)->size() > max_count) return fail(std::string(too_many));
    std::vector<std::string> texts;
    for (const Json& item : **value) {
        const std::string* text = json_string(item);
        // One bad item fails the whole list, and no partial list is returned. The text describes
        // the item but not its position.
        if (text == nullptr) return fail(invalid(key, mismatch(item, "a string")));
        if (!is_valid_utf8(*text)) return fail(invalid(key, "invalid value: a string that is not valid UTF-8, expected a string"));
        texts.push_back(*text);
    }
    return texts;
}

Result<Json> CommandArgs::any(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    // Returns a copy, which the command may keep after the invocation is gone; member() avoids the
    // copy but is bound to the payload.
    return **value;
}

// command_state() fails with this text when the shell has no state of the type asked for. It does
// not go through invalid(), since no argument of the page is at fault.
std::string state_missing_text(std::string_view command) {
    return "state not registered for parameter `state` of command `" + std::string(command) +
           "`; register it before the command is used";
}

}  // namespace quorvalen
