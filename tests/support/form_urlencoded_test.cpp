#include "support/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(FormUrlencoded, ParsesPiecesAsTheFormDecoderDoes) {
    const std::vector<FormPair> expected = {
        {"flag", ""}, {"q", "a b"}, {"x", "~"}, {"", "1"}, {"a", "=b"}, {"bad", "%zz"}, {"u", "\xEF\xBF\xBD"},
        {"sp", "  "},
    };
    EXPECT_EQ(parse_form_urlencoded("flag&&q=a+b&x=%7e&=1&a==b&bad=%zz&u=%FF&sp=%20+&"), expected);
    EXPECT_TRUE(parse_form_urlencoded("").empty());
    EXPECT_TRUE(parse_form_urlencoded("&&").empty());
}

TEST(FormUrlencoded, SerializesWithPlusForSpaceAndUpperCaseEscapes) {
    EXPECT_EQ(serialize_form_urlencoded({{"flag", ""}, {"q", "a b"}, {"x", "~"}, {"s", "/*-._!"}, {"\xC3\xA9", "&="}}),
              "flag=&q=a+b&x=%7E&s=%2F*-._%21&%C3%A9=%26%3D");
    EXPECT_EQ(serialize_form_urlencoded({}), "");
}

}  // namespace
}  // namespace quorvalen
