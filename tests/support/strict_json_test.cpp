#include "support/strict_json.hpp"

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
