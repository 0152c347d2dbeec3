#include "support/unicode.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(Unicode, TrimsEveryWhiteSpaceCharacterButNothingElse) {
    // tab, LF, VT, FF, CR, space, NEL, NBSP, ogham, en quad..hair space, LS, PS, NNBSP, MMSP, ideographic
    const std::string spaces =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
        "\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim_unicode_white_space(spaces + "a b" + spaces), "a b");
    EXPECT_EQ(trim_unicode_white_space(spaces), "");
    // Zero-width space and BOM are not White_Space.
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B" "a\xEF\xBB\xBF"), "\xE2\x80\x8B" "a\xEF\xBB\xBF");
}

TEST(Unicode, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x8E\xAE"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
}

}  // namespace
}  // namespace quorvalen
