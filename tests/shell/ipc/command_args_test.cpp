#include "shell/ipc/command_args.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

enum class Kind { Text, OptionalText, Bool, U32, U64, OptionalU64, Any };

// What decoding gives, as text: the value's JSON, "none" for an absent optional, or the error.
std::string decode(Kind kind, const std::string& key, const InvokePayload& payload) {
    Invocation invocation{.command = "some_command", .payload = payload};
    const CommandArgs args(invocation);
    auto shown = [](const auto& result, auto show) -> std::string {
        if (!result) return "error: " + result.error();
        return show(*result);
    };
    auto json = [](const auto& value) { return Json(value).dump(); };
    auto optional = [&](const auto& value) { return value ? Json(*value).dump() : std::string("none"); };
    switch (kind) {
        case Kind::Text: return shown(args.text(key), json);
        case Kind::OptionalText: return shown(args.optional_text(key), optional);
        case Kind::Bool: return shown(args.boolean(key), json);
        case Kind::U32: return shown(args.u32(key), json);
        case Kind::U64: return shown(args.u64(key), json);
        case Kind::OptionalU64: return shown(args.optional_u64(key), optional);
        case Kind::Any: return shown(args.any(key), [](const Json& v) { return v.dump(); });
    }
    return "";
}

InvokePayload parsed(const char* text) { return *parse_strict_json(text); }

TEST(CommandArgs, DecodingMatrix) {
    const std::string prefix = "error: invalid args `k` for command `some_command`: ";
    const std::string missing = prefix + "command some_command missing required key k";
    const std::string bytes = prefix + "command some_command expected a value for key k but the IPC call used a bytes payload";
    struct Case {
        Kind kind;
        InvokePayload payload;
        std::string expected;
    };
    const Case cases[] = {
        // Absent members.
        {Kind::Text, parsed("{}"), missing},
        {Kind::Bool, parsed(R"({"K":true})"), missing},
        {Kind::U64, parsed("[1]"), missing},
        {Kind::Any, parsed("null"), missing},
        {Kind::OptionalText, parsed("{}"), "none"},
        {Kind::OptionalU64, parsed("{}"), "none"},
        {Kind::OptionalU64, parsed("7"), "none"},
        // Null: a wrong type when required, absent when optional, a value for any.
        {Kind::Text, parsed(R"({"k":null})"), prefix + "invalid type: null, expected a string"},
        {Kind::Bool, parsed(R"({"k":null})"), prefix + "invalid type: null, expected a boolean"},
        {Kind::U64, parsed(R"({"k":null})"), prefix + "invalid type: null, expected an unsigned 64-bit integer"},
        {Kind::OptionalText, parsed(R"({"k":null})"), "none"},
        {Kind::OptionalU64, parsed(R"({"k":null})"), "none"},
        {Kind::Any, parsed(R"({"k":null})"), "null"},
        {Kind::Any, parsed(R"({"k":{"b":[1,2.5,"x"],"a":false}})"), R"({"b":[1,2.5,"x"],"a":false})"},
        // Raw bytes for a named argument, optional ones included.
        {Kind::Text, RawBytes{"abc"}, bytes},
        {Kind::OptionalText, RawBytes{""}, bytes},
        {Kind::Any, RawBytes{"{}"}, bytes},
        // Types.
        {Kind::Text, parsed(R"({"k":"héllo \u00e9 \ud83d\ude00"})"), "\"héllo é 😀\""},
        {Kind::Text, parsed(R"({"k":""})"), "\"\""},
        {Kind::Text, parsed(R"({"k":1})"), prefix + "invalid type: an integer, expected a string"},
        {Kind::Text, parsed(R"({"k":["a"]})"), prefix + "invalid type: an array, expected a string"},
        {Kind::Text, Json{{"k", "\xed\xa0\x80"}}, prefix + "invalid value: a string that is not valid UTF-8, expected a string"},
        {Kind::OptionalText, parsed(R"({"k":"t"})"), "\"t\""},
        {Kind::OptionalText, parsed(R"({"k":false})"), prefix + "invalid type: a boolean, expected a string"},
        {Kind::Bool, parsed(R"({"k":false})"), "false"},
        {Kind::Bool, parsed(R"({"k":0})"), prefix + "invalid type: an integer, expected a boolean"},
        {Kind::Bool, parsed(R"({"k":"true"})"), prefix + "invalid type: a string, expected a boolean"},
        // Unsigned ranges: whole numbers only, no sign, no fraction, no exponent.
        {Kind::U32, parsed(R"({"k":0})"), "0"},
        {Kind::U32, parsed(R"({"k":4294967295})"), "4294967295"},
        {Kind::U32, parsed(R"({"k":4294967296})"), prefix + "invalid value: integer 4294967296, expected an unsigned 32-bit integer"},
        {Kind::U32, parsed(R"({"k":-1})"), prefix + "invalid value: integer -1, expected an unsigned 32-bit integer"},
        {Kind::U32, parsed(R"({"k":1.0})"), prefix + "invalid type: a floating-point number, expected an unsigned 32-bit integer"},
        {Kind::U32, parsed(R"({"k":1e3})"), prefix + "invalid type: a floating-point number, expected an unsigned 32-bit integer"},
        {Kind::U32, parsed(R"({"k":"1"})"), prefix + "invalid type: a string, expected an unsigned 32-bit integer"},
        {Kind::U64, parsed(R"({"k":18446744073709551615})"), "18446744073709551615"},
        {Kind::U64, parsed(R"({"k":18446744073709551616})"), prefix + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {Kind::U64, parsed(R"({"k":-9223372036854775808})"), prefix + "invalid value: integer -9223372036854775808, expected an unsigned 64-bit integer"},
        {Kind::U64, parsed(R"({"k":2.5})"), prefix + "invalid type: a floating-point number, expected an unsigned 64-bit integer"},
        {Kind::OptionalU64, parsed(R"({"k":0})"), "0"},
        {Kind::OptionalU64, parsed(R"({"k":1E2})"), prefix + "invalid type: a floating-point number, expected an unsigned 64-bit integer or null"},
        {Kind::OptionalU64, parsed(R"({"k":-3})"), prefix + "invalid value: integer -3, expected an unsigned 64-bit integer or null"},
        // Exact, case-sensitive keys.
        {Kind::Bool, parsed(R"({"k ":true,"K":true})"), missing},
    };
    int index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.kind, "k", c.payload), c.expected) << "case " << index;
        ++index;
    }
}

TEST(CommandArgs, LoneSurrogatesNeverReachACommand) {
    // The bridge reads bodies with the strict reader, which refuses them outright.
    for (const char* body : {R"({"k":"\ud800"})", R"({"k":"\udc00x"})", R"({"k":"a\ud83dz"})"}) {
        EXPECT_FALSE(parse_strict_json(body)) << body;
    }
}

TEST(CommandArgs, MemberForItsOwnReader) {
    Invocation invocation{.command = "voice_overlay_update", .payload = *parse_strict_json(R"({"snapshot":[1]})")};
    const CommandArgs args(invocation);
    auto snapshot = args.member("snapshot");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)->dump(), "[1]");
    EXPECT_EQ(args.invalid("snapshot", "expected an object"),
              "invalid args `snapshot` for command `voice_overlay_update`: expected an object");
    EXPECT_EQ(args.member("missing").error(),
              "invalid args `missing` for command `voice_overlay_update`: command voice_overlay_update missing required key missing");
}

}  // namespace
}  // namespace quorvalen
