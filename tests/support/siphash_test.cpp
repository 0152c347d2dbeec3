#include "support/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvalen {
namespace {

// The reference vectors use the key bytes 00..0f and the message 00..(n-1).
constexpr SipHashKey kKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string counting_message(std::size_t length) {
    std::string message;
    for (std::size_t i = 0; i < length; ++i) message.push_back(static_cast<char>(i));
    return message;
}

TEST(SipHash, PublishedVectors) {
    struct Case {
        std::size_t length;
        int c;
        int d;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0, 2, 4, 0x726fdb47dd0e0e31ULL},  {8, 2, 4, 0x93f5f5799a932462ULL},  {15, 2, 4, 0xa129ca6149be45e5ULL},
        {0, 1, 3, 0xabac0158050fc4dcULL},  {1, 1, 3, 0xc9f49bf37d57ca93ULL},  {7, 1, 3, 0xd3927d989bb11140ULL},
        {8, 1, 3, 0x369095118d299a8eULL},  {15, 1, 3, 0xd320d86d2a519956ULL}, {16, 1, 3, 0xcc4fdd1a7d908b66ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(siphash(kKey, counting_message(c.length), c.c, c.d), c.expected)
            << "length " << c.length << " SipHash-" << c.c << "-" << c.d;
    }
    EXPECT_EQ(siphash13(kKey, counting_message(8)), 0x369095118d299a8eULL);
}

TEST(SipHasher, AnyCutOfTheMessageGivesTheOneShotHash) {
    for (std::size_t length = 0; length <= 33; ++length) {
        const std::string message = counting_message(length);
        const std::uint64_t expected = siphash(kKey, message, 1, 3);
        for (std::size_t first = 0; first <= length; ++first) {
            for (std::size_t second = first; second <= length; ++second) {
                SipHasher hasher(kKey, 1, 3);
                hasher.update(std::string_view(message).substr(0, first));
                hasher.update(std::string_view(message).substr(first, second - first));
                hasher.update(std::string_view(message).substr(second));
                ASSERT_EQ(hasher.finish(), expected) << length << " cut at " << first << ", " << second;
            }
        }
    }
}

TEST(SipHasher, BytesAndLittleEndianNumbersAreTheirBytes) {
    SipHasher pieces(kKey, 1, 3);
    pieces.update_byte(0x00);
    pieces.update_le(0x04030201, 4);
    pieces.update_le(0x0c0b0a0908070605ULL, 8);
    pieces.update_le(0x0e0d, 2);
    pieces.update_byte(0x0f);
    EXPECT_EQ(pieces.finish(), 0xcc4fdd1a7d908b66ULL);
}

TEST(SipHasher, FinishLeavesTheStateToGoOn) {
    SipHasher hasher(kKey, 2, 4);
    hasher.update(counting_message(7));
    const std::uint64_t at_seven = hasher.finish();
    EXPECT_EQ(at_seven, siphash(kKey, counting_message(7), 2, 4));
    hasher.update_byte(7);
    EXPECT_EQ(hasher.finish(), siphash(kKey, counting_message(8), 2, 4));
}

}  // namespace
}  // namespace quorvalen
