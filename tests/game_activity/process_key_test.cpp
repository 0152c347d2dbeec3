#include <gtest/gtest.h>

#include <regex>

#include "game_activity/detector_hash_key.hpp"
#include "game_activity/game_identifiers.hpp"
#include "support/siphash.hpp"

namespace quorvalen::game_activity {
namespace {

// The reference vectors use the key bytes 00..0f and the message 00..(n-1).
constexpr SipHashKey kVectorKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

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
        EXPECT_EQ(siphash(kVectorKey, counting_message(c.length), c.c, c.d), c.expected)
            << "length " << c.length << " SipHash-" << c.c << "-" << c.d;
    }
    EXPECT_EQ(siphash13(kVectorKey, counting_message(8)), 0x369095118d299a8eULL);
}

TEST(ProcessKey, MessageLayoutAndStability) {
    const DetectorHashKey key{0x1122334455667788ULL, 0x99AABBCCDDEEFF00ULL};
    const InspectedProcess process{"/games/Game.exe", "Game.exe", 133000000000000000ULL, 1700000000000ULL, 4242};
    const std::string made = make_process_key(key, process);
    EXPECT_TRUE(std::regex_match(made, std::regex("[0-9a-f]{16}")));
    EXPECT_EQ(made, make_process_key(key, process));

    std::string message;
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((4242u >> (8 * i)) & 0xFF));
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((133000000000000000ULL >> (8 * i)) & 0xFF));
    message += "/games/Game.exe";
    message.push_back('\xFF');
    EXPECT_EQ(made, hex16(siphash13(key, message)));

    // Only the identity fields enter the key.
    auto other = process;
    other.executableName = "other.exe";
    other.startedAtMs = 1;
    EXPECT_EQ(make_process_key(key, other), made);
    for (auto change : {+[](InspectedProcess& p) { p.processId += 1; },
                        +[](InspectedProcess& p) { p.creationTime += 1; },
                        +[](InspectedProcess& p) { p.imagePath += "x"; }}) {
        auto changed = process;
        change(changed);
        EXPECT_NE(make_process_key(key, changed), made);
    }
    EXPECT_NE(make_process_key(DetectorHashKey{key.k0, key.k1 + 1}, process), made);
}

TEST(ProcessKey, KeepsLeadingZeros) {
    // Find a process whose hash is below 2^60 under a fixed key, then check the padding.
    const DetectorHashKey key{1, 2};
    InspectedProcess process{"/p", "p.exe", 0, 0, 0};
    for (std::uint32_t pid = 0; pid < 100000; ++pid) {
        process.processId = pid;
        std::string message;
        for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((pid >> (8 * i)) & 0xFF));
        message.append(8, '\0');
        message += "/p\xFF";
        if (siphash13(key, message) < (1ULL << 60)) break;
    }
    const std::string made = make_process_key(key, process);
    ASSERT_EQ(made.size(), 16u);
    EXPECT_EQ(made[0], '0');
}

TEST(ProcessKey, CatalogPathHashAndFreshKeys) {
    const DetectorHashKey key{5, 6};
    EXPECT_EQ(catalog_path_hash(key, "/a/b.exe"), siphash13(key, std::string("/a/b.exe\xFF")));
    const auto first = draw_detector_hash_key();
    const auto second = draw_detector_hash_key();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->k0 == second->k0 && first->k1 == second->k1);
    const InspectedProcess process{"/g.exe", "g.exe", 1, 0, 1};
    EXPECT_NE(make_process_key(*first, process), make_process_key(*second, process));
}

}  // namespace
}  // namespace quorvalen::game_activity
