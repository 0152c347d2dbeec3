#include "support/text_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvalen {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct DisplayCase {
    const char* label;
    std::string text;
    std::size_t max;
    bool safe;
};

TEST(SafeDisplayText, Table) {
    const std::string cjk = "\xE4\xB8\xAD";  // U+4E2D, three bytes
    const DisplayCase cases[] = {
        {"empty", "", 10, false},
        {"spaces only", "   ", 10, false},
        {"every White_Space kind only", "\xC2\xA0\xE3\x80\x80\xE2\x80\x80 ", 10, false},
        {"padded five letters at bound 7", " Alice ", 7, true},
        {"padded five letters at bound 6", " Alice ", 6, false},
        {"ends in line feed", "Alice\n", 10, false},
        {"tab inside", "Al\tice", 10, false},
        {"NUL inside", std::string("Al\0ice", 6), 10, false},
        {"DEL", "Alice\x7F", 10, false},
        {"C1 control U+0085 (also White_Space)", "Alice\xC2\x85", 10, false},
        {"C1 control U+009F", "Alice\xC2\x9F", 10, false},
        {"U+00A0 no-break space allowed", "Al\xC2\xA0ice", 10, true},
        {"U+202A embedding", "a\xE2\x80\xAA", 10, false},
        {"U+202E override", "a\xE2\x80\xAE", 10, false},
        {"U+2066 isolate", "a\xE2\x81\xA6", 10, false},
        {"U+2067 isolate", "a\xE2\x81\xA7", 10, false},
        {"U+2069 pop isolate", "a\xE2\x81\xA9", 10, false},
        {"U+2065 just below the isolates", "a\xE2\x81\xA5", 10, true},
        {"U+202F just above the overrides", "a\xE2\x80\xAF", 10, true},
        {"U+200B zero-width space", "a\xE2\x80\x8B", 10, true},
        {"U+200E mark", "a\xE2\x80\x8E", 10, true},
        {"U+200F mark", "a\xE2\x80\x8F", 10, true},
        {"U+061C mark", "a\xD8\x9C", 10, true},
        {"zero-width space alone is not blank", "\xE2\x80\x8B", 10, true},
        {"120 CJK characters (360 bytes)", repeat(cjk, 120), 120, true},
        {"121 CJK characters", repeat(cjk, 121), 120, false},
        {"256 ASCII letters", repeat("a", 256), 256, true},
        {"257 ASCII letters", repeat("a", 257), 256, false},
        {"emoji counts as one character", "\xF0\x9F\x8E\xAE", 1, true},
        {"invalid UTF-8", "a\xC3", 10, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_display_text(c.text, c.max), c.safe) << c.label;
    }
}

TEST(ValidIdentifier, Table) {
    const std::string alphabet = "AZaz09-.:_";
    const std::string full = repeat(alphabet, 9) + "abcdef";  // 96 bytes
    ASSERT_EQ(full.size(), 96u);
    EXPECT_TRUE(is_valid_identifier(full, 96));
    EXPECT_FALSE(is_valid_identifier(full + "a", 96));
    EXPECT_FALSE(is_valid_identifier("", 96));
    for (const char* bad : {"a b", "a/b", "a@b", "a+b", "caf\xC3\xA9", "a\x80"}) {
        EXPECT_FALSE(is_valid_identifier(bad, 96)) << bad;
    }
    EXPECT_FALSE(is_valid_identifier(std::string("a\0b", 3), 96));
}

}  // namespace
}  // namespace quorvalen
