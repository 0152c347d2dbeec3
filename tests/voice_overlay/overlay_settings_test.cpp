#include "voice_overlay/overlay_settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvalen {
namespace {

const std::string kSettingsError = "Invalid voice overlay settings.";
const std::string kIdentityError = "Invalid voice overlay game identity.";

std::string outcome(const Settings& s) {
    const auto status = validate_overlay_settings(s);
    return status ? "ok" : status.error();
}

TEST(OverlaySettings, DefaultsAreTheDocumentedValuesAndValid) {
    const Settings s = default_overlay_settings();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.position, (Position{0, 0}));
    EXPECT_EQ(s.opacity, 100);
    EXPECT_EQ(s.avatarSize, AvatarSize::Medium);
    EXPECT_EQ(s.displayNames, DisplayNames::Always);
    EXPECT_EQ(s.displayUsers, DisplayUsers::Active);
    EXPECT_EQ(s.maxUsers, 25);
    EXPECT_TRUE(s.disabledGameIds.empty());
    EXPECT_EQ(outcome(s), "ok");
}

TEST(OverlaySettings, RangeBounds) {
    struct Case {
        const char* label;
        std::function<void(Settings&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"opacity 19", [](Settings& s) { s.opacity = 19; }, kSettingsError},
        {"opacity 20", [](Settings& s) { s.opacity = 20; }, "ok"},
        {"opacity 100", [](Settings& s) { s.opacity = 100; }, "ok"},
        {"opacity 101", [](Settings& s) { s.opacity = 101; }, kSettingsError},
        {"maxUsers 0", [](Settings& s) { s.maxUsers = 0; }, kSettingsError},
        {"maxUsers 1", [](Settings& s) { s.maxUsers = 1; }, "ok"},
        {"maxUsers 25", [](Settings& s) { s.maxUsers = 25; }, "ok"},
        {"maxUsers 26", [](Settings& s) { s.maxUsers = 26; }, kSettingsError},
        {"x 1000", [](Settings& s) { s.position.x = 1000; }, "ok"},
        {"x 1001", [](Settings& s) { s.position.x = 1001; }, kSettingsError},
        {"y 1000", [](Settings& s) { s.position.y = 1000; }, "ok"},
        {"y 1001", [](Settings& s) { s.position.y = 1001; }, kSettingsError},
        {"x 65535", [](Settings& s) { s.position.x = 65535; }, kSettingsError},
        {"range and identity both wrong: range wins",
         [](Settings& s) {
             s.opacity = 0;
             s.disabledGameIds = {"bogus"};
         },
         kSettingsError},
        {"same identity twice", [](Settings& s) { s.disabledGameIds = {"manual:7", "manual:7"}; }, kIdentityError},
        {"letter case differs: the upper-case one fails for its letters",
         [](Settings& s) { s.disabledGameIds = {"catalog:abc", "catalog:ABC"}; }, kIdentityError},
        {"malformed after valid ones", [](Settings& s) { s.disabledGameIds = {"catalog:a", "manual:1", "manual:0"}; },
         kIdentityError},
    };
    for (const auto& c : cases) {
        Settings s = default_overlay_settings();
        c.change(s);
        EXPECT_EQ(outcome(s), c.expected) << c.label;
    }
}

TEST(OverlaySettings, DisabledGameIdsCountIsCheckedBeforeIdentities) {
    Settings s = default_overlay_settings();
    for (int i = 1; i <= 1024; ++i) s.disabledGameIds.push_back("manual:" + std::to_string(i));
    EXPECT_EQ(outcome(s), "ok");
    s.disabledGameIds.push_back("manual:1025");
    EXPECT_EQ(outcome(s), kSettingsError);
    // Even 1025 malformed entries report the count, not the identity.
    s.disabledGameIds.assign(1025, "not an identity");
    EXPECT_EQ(outcome(s), kSettingsError);
}

TEST(GameIdentity, Grammar) {
    const std::string c128(128, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"catalog:a", true},
        {"catalog:" + c128, true},
        {"catalog:0-9-z", true},
        {"catalog:", false},
        {"catalog:" + c128 + "a", false},
        {"catalog:Abc", false},
        {"catalog:a_b", false},
        {"catalog:a.b", false},
        {"catalog:a b", false},
        {"Catalog:abc", false},
        {"catalog", false},
        {"manual:1", true},
        {"manual:18446744073709551615", true},
        {"manual:18446744073709551616", false},
        {"manual:99999999999999999999", false},
        {"manual:100000000000000000000", false},
        {"manual:0", false},
        {"manual:01", false},
        {"manual:+1", false},
        {"manual:-1", false},
        {"manual:1a", false},
        {"manual:1 ", false},
        {"manual:", false},
        {"manual", false},
        {"", false},
        {"manual:\xD9\xA1", false},  // Arabic-Indic digit one
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_game_identity(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace quorvalen
