#include <gtest/gtest.h>

#include <regex>

#include "game_activity/detector_hash_key.hpp"
#include "game_activity/game_identifiers.hpp"
#include "support/siphash.hpp"

namespace quorvalen::game_activity {
namespace {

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
