#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

std::string as_json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(JsonText, EscapesLikeTheCompactDump) {
    EXPECT_EQ(as_json_string(""), "\"\"");
    EXPECT_EQ(as_json_string("a\"b\\c/d"), "\"a\\\"b\\\\c/d\"");
    EXPECT_EQ(as_json_string("\b\f\n\r\t"), "\"\\b\\f\\n\\r\\t\"");
    EXPECT_EQ(as_json_string(std::string("\0\x1f\x7f", 3)), "\"\\u0000\\u001f\x7f\"");
    EXPECT_EQ(as_json_string("\xC3\xA9\xE2\x80\xAE\xF0\x9F\x8E\xAE"), "\"\xC3\xA9\xE2\x80\xAE\xF0\x9F\x8E\xAE\"");
    // Every byte below 0x80 comes out as the library's own dump writes it.
    for (int c = 0; c < 0x80; ++c) {
        const std::string text(1, static_cast<char>(c));
        EXPECT_EQ(as_json_string(text), Json(text).dump()) << c;
    }
}

TEST(JsonText, AMissingStringIsWrittenAsNullAndAPresentOneEscaped) {
    std::string out;
    append_json_string_or_null(out, std::nullopt);
    out += ',';
    append_json_string_or_null(out, std::string("a\"b"));
    out += ',';
    append_json_string_or_null(out, std::string());
    EXPECT_EQ(out, "null,\"a\\\"b\",\"\"");
}

TEST(JsonText, BooleansAreWrittenAsTheirLiterals) {
    std::string out;
    append_json_bool(out, true);
    append_json_bool(out, false);
    EXPECT_EQ(out, "truefalse");
}

TEST(JsonText, ArraysSeparateTheirItemsWithCommasOnly) {
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b", "c"}};
    const std::vector<std::string> expected = {"[]", "[\"a\"]", "[\"a\",\"b\",\"c\"]"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string out;
        append_json_array(out, cases[i], append_json_string);
        EXPECT_EQ(out, expected[i]);
        EXPECT_EQ(out, Json(cases[i]).dump());
    }
}

}  // namespace
}  // namespace quorvalen
