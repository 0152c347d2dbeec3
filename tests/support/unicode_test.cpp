#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Each piece must be valid text on its own: a cut inside a character would make the engine
// replace both halves.
TEST(Unicode, CutsTextIntoPiecesThatEndWhereACharacterEnds) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::vector<std::string> pieces;
    };
    const std::vector<Case> cases = {
        {"", 4, {}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"abcd", 4, {"abcd"}},
        // A two-, three- and four-byte character across the cut goes whole into the next piece.
        {"abc\xC3\xA9", 4, {"abc", "\xC3\xA9"}},
        {"ab\xE2\x82\xAC" "d", 4, {"ab", "\xE2\x82\xAC" "d"}},
        {"a\xF0\x9F\x8E\xAE" "b", 4, {"a", "\xF0\x9F\x8E\xAE", "b"}},
        {"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", 4, {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 5, {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
    };
    // Bytes that are not text still come out whole, in pieces of 1 to 4 bytes.
    const std::string stray(9, '\x80');
    std::string joined;
    for (const auto piece : utf8_pieces(stray, 4)) {
        EXPECT_TRUE(!piece.empty() && piece.size() <= 4);
        joined += piece;
    }
    EXPECT_EQ(joined, stray);
    for (const auto& c : cases) {
        const auto pieces = utf8_pieces(c.text, c.max_bytes);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.text;
        for (const auto piece : pieces) EXPECT_TRUE(is_valid_utf8(piece)) << c.text;
    }
}

}  // namespace
}  // namespace quorvalen
