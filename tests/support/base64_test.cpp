#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace quorvalen {
namespace {

TEST(Base64, RoundTripsAndRefusesAnythingButTheCanonicalForm) {
    const std::pair<std::string, std::string> valid[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, text] : valid) {
        EXPECT_EQ(encode_base64(bytes), text);
        EXPECT_EQ(decode_base64(text).value_or("<refused>"), bytes);
    }
    // Missing padding, white space, a foreign alphabet, stray bits, padding in the middle.
    for (const char* text : {"Zg", "Zm9", "Zm9v\n", " Zm9v", "Zm9-", "Zm9_", "Zh==", "Zm9=", "Zg==Zg==", "====", "Z==="}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_base64(text));
    }
}

}  // namespace
}  // namespace quorvalen
