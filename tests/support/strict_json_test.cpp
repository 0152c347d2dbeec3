#include "support/strict_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace quorvalen {
namespace {

TEST(StrictJson, RefusesWhatStrictReadersMustNotAccept) {
    const char* refused[] = {
        "\xEF\xBB\xBF{}",            // byte-order mark
        "{\"a\":1,\"a\":2}",         // duplicate key
        "{} x",                      // trailing content
        "",                          // empty
        "\f{}",                      // whitespace JSON does not allow
        "\"\\ud800\"",               // lone surrogate
        "\"\xC3\"",                  // truncated UTF-8
        "{\"a\":1,}",                // trailing comma
        "/* c */ {}",                // comments
    };
    for (const char* text : refused) EXPECT_FALSE(parse_strict_json(text).has_value()) << text;
}

TEST(StrictJson, KeepsLastDuplicateWhenAsked) {
    auto parsed = parse_strict_json(R"({"a":1,"b":0,"a":2})", {.duplicates = DuplicateKeys::KeepLast});
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"], 2);
    EXPECT_EQ(parsed->begin().key(), "a");  // document order is kept
}

TEST(StrictJson, RefusesANulByteWhereverItStands) {
    using namespace std::string_literals;
    const std::string refused[] = {
        "{}\0{\"evil\":1}"s, "[1]\0garbage"s, "\0"s, "\0{}"s, "{\"a\":\"x\0y\"}"s, "{\"a\0\":1}"s, "[1,\0 2]"s, "1\0"s,
    };
    for (const auto& text : refused) {
        const auto parsed = parse_strict_json(text);
        ASSERT_FALSE(parsed) << testing::PrintToString(text);
        EXPECT_THAT(parsed.error(), testing::HasSubstr("NUL byte")) << testing::PrintToString(text);
    }
    // Written as an escape it is an ordinary character.
    const auto escaped = parse_strict_json(R"(["a\u0000b"])");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)[0].get<std::string>(), "a\0b"s);
}

// {"k0":0,"k1":1,...} with `count` members, then `extra` appended before the closing brace.
std::string numbered_object(std::size_t count, const std::string& extra = "") {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + extra + "}";
}

TEST(StrictJson, RepeatedKeysInBothModes) {
    struct Case {
        std::string text;
        std::string kept;  // dump under KeepLast; Refuse fails on every case
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":1,"b":0,"a":{"x":[1]}})", R"({"a":{"x":[1]},"b":0})"},
        {R"({"a":{"b":1,"b":2}})", R"({"a":{"b":2}})"},
        {R"([{"a":1},{"c":0,"c":true}])", R"([{"a":1},{"c":true}])"},
        {R"({"":1,"":null})", R"({"":null})"},
        // Escapes make the same key.
        {R"({"\u0061":1,"a":2})", R"({"a":2})"},
        // Past the in-place scan: the repeated key is found through the index, at either end.
        {numbered_object(40, R"(,"k0":"first")"), ""},
        {numbered_object(40, R"(,"k39":"last")"), ""},
        {numbered_object(16, R"(,"k15":"edge")"), ""},
        {numbered_object(15, R"(,"k14":"edge")"), ""},
    };
    for (const auto& c : cases) {
        const auto refused = parse_strict_json(c.text);
        ASSERT_FALSE(refused) << c.text;
        EXPECT_THAT(refused.error(), testing::StartsWith("duplicate key \"")) << c.text;

        const auto kept = parse_strict_json(c.text, {.duplicates = DuplicateKeys::KeepLast});
        ASSERT_TRUE(kept) << c.text;
        if (!c.kept.empty()) {
            EXPECT_EQ(kept->dump(), c.kept) << c.text;
        }
    }
    // In a large object the repeated member keeps its place and count.
    const auto large = parse_strict_json(numbered_object(40, R"(,"k0":"first","k39":"last")"),
                                         {.duplicates = DuplicateKeys::KeepLast});
    ASSERT_TRUE(large);
    ASSERT_EQ(large->size(), 40u);
    EXPECT_EQ(large->begin().key(), "k0");
    EXPECT_EQ(large->front(), "first");
    EXPECT_EQ(large->back(), "last");
}

TEST(StrictJson, ManyKeysKeepDocumentOrder) {
    for (const std::size_t count : {std::size_t{17}, std::size_t{1000}, std::size_t{100000}}) {
        const auto parsed = parse_strict_json(numbered_object(count));
        ASSERT_TRUE(parsed) << count;
        ASSERT_EQ(parsed->size(), count);
        std::size_t i = 0;
        for (const auto& [key, value] : parsed->items()) {
            ASSERT_EQ(key, "k" + std::to_string(i)) << count;
            ASSERT_EQ(value, i) << count;
            ++i;
        }
    }
    // Keys that differ only late or only in length are distinct.
    const auto similar = parse_strict_json(R"({"aaaaaaaaaaaaaaaaaaaaaaaa1":1,"aaaaaaaaaaaaaaaaaaaaaaaa2":2,"a":3,"aa":4})");
    ASSERT_TRUE(similar);
    EXPECT_EQ(similar->size(), 4u);
    // Sibling objects at the same depth each start with no keys.
    std::string siblings = "[";
    for (int i = 0; i < 50; ++i) siblings += (i > 0 ? "," : "") + numbered_object(30);
    EXPECT_TRUE(parse_strict_json(siblings + "]"));
    // A large object inside a large object: both are checked on their own.
    EXPECT_TRUE(parse_strict_json(numbered_object(20, R"(,"inner":)" + numbered_object(20))));
    EXPECT_FALSE(parse_strict_json(numbered_object(20, R"(,"inner":)" + numbered_object(20) + R"(,"k19":0)")));
}

TEST(StrictJson, DuplicatesAreCheckedPerObject) {
    EXPECT_TRUE(parse_strict_json(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(StrictJson, BoundsNesting) {
    const std::string deep(100000, '[');
    EXPECT_FALSE(parse_strict_json(deep + std::string(100000, ']')));
    EXPECT_TRUE(parse_strict_json(std::string(10, '[') + std::string(10, ']'), {.max_depth = 10}));
    EXPECT_FALSE(parse_strict_json(std::string(11, '[') + std::string(11, ']'), {.max_depth = 10}));
}

TEST(StrictJson, WholeNumbersOnlyWithinRange) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", 4294967296u, std::nullopt},
        {"18446744073709551615", UINT64_MAX, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"\"1\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = parse_strict_json(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(json_u64(*value), c.u64) << c.text;
        EXPECT_EQ(json_u32(*value), c.u32) << c.text;
    }
    EXPECT_EQ(json_i64(*parse_strict_json("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(json_i64(*parse_strict_json("9223372036854775808")), std::nullopt);
}

constexpr std::array<std::string_view, 2> kKeys = {"first", "second"};

TEST(StrictJson, RecordMembersInObjectAndArrayForms) {
    const RecordForm skip{.keys = kKeys, .unknown = UnknownKeys::Skip, .accepts_array = true};
    const RecordForm strict{.keys = kKeys, .unknown = UnknownKeys::Refuse, .accepts_array = false};

    const auto object_doc = *parse_strict_json(R"({"second":2,"other":[1]})");
    auto object = record_members(object_doc, skip);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)[0], nullptr);
    EXPECT_EQ(*(*object)[1], 2);

    EXPECT_FALSE(record_members(*parse_strict_json(R"({"other":1})"), strict));
    EXPECT_FALSE(record_members(*parse_strict_json("[1]"), strict));

    const auto array_doc = *parse_strict_json("[1]");
    auto array = record_members(array_doc, skip);
    ASSERT_TRUE(array);
    EXPECT_EQ(*(*array)[0], 1);
    EXPECT_EQ((*array)[1], nullptr);
    EXPECT_FALSE(record_members(*parse_strict_json("[1,2,3]"), skip));
    EXPECT_FALSE(record_members(*parse_strict_json("null"), skip));
}

}  // namespace
}  // namespace quorvalen
