#include "voice_overlay/settings_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvalen {
namespace {

Json parse(std::string_view text) {
    auto value = parse_strict_json(text, StrictJsonOptions{DuplicateKeys::KeepLast});
    EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
    return value ? *value : Json();
}

Result<Settings> read_settings(std::string_view text) { return settings_from_json_value(parse(text)); }

// A settings object whose member `key` holds `value` (raw JSON), the rest default.
std::string with_member(std::string_view key, std::string_view value) {
    std::string out = "{";
    const std::pair<std::string_view, std::string_view> members[] = {
        {"enabled", "true"},          {"position", "{\"x\":0,\"y\":0}"}, {"opacity", "100"},
        {"avatarSize", "\"medium\""}, {"displayNames", "\"always\""},    {"displayUsers", "\"active\""},
        {"maxUsers", "25"},           {"disabledGameIds", "[]"},
    };
    bool first = true;
    for (const auto& [k, v] : members) {
        if (!first) out += ',';
        first = false;
        out += "\"" + std::string(k) + "\":" + std::string(k == key ? value : v);
    }
    return out + "}";
}

TEST(SettingsJson, DefaultWrittenFormsHaveTheirExactBytes) {
    const std::string text = write_settings_json(default_overlay_settings());
    EXPECT_EQ(text,
              "{\"enabled\":true,\"position\":{\"x\":0,\"y\":0},\"opacity\":100,\"avatarSize\":\"medium\","
              "\"displayNames\":\"always\",\"displayUsers\":\"active\",\"maxUsers\":25,\"disabledGameIds\":[]}");
    EXPECT_EQ(text.size(), 160u);
    const std::string file = write_preference_json(Preference{2, default_overlay_settings()});
    EXPECT_EQ(file, "{\"version\":2,\"settings\":" + text + "}");
    EXPECT_EQ(file.size(), 185u);
}

TEST(SettingsJson, WriterCoversEveryWordAndTheListInOrder) {
    Settings s;
    s.enabled = false;
    s.position = {1000, 7};
    s.opacity = 20;
    s.avatarSize = AvatarSize::Large;
    s.displayNames = DisplayNames::Never;
    s.displayUsers = DisplayUsers::Speaking;
    s.maxUsers = 1;
    s.disabledGameIds = {"manual:2", "catalog:b-1"};
    const std::string text = write_settings_json(s);
    EXPECT_EQ(text,
              "{\"enabled\":false,\"position\":{\"x\":1000,\"y\":7},\"opacity\":20,\"avatarSize\":\"large\","
              "\"displayNames\":\"never\",\"displayUsers\":\"speaking\",\"maxUsers\":1,"
              "\"disabledGameIds\":[\"manual:2\",\"catalog:b-1\"]}");
    auto back = read_settings(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SettingsJson, GenericFormListsMembersInAscendingKeyOrder) {
    Settings s = default_overlay_settings();
    s.disabledGameIds = {"manual:9", "catalog:a"};
    const Json value = settings_to_json_value(s);
    EXPECT_EQ(value.dump(),
              "{\"avatarSize\":\"medium\",\"disabledGameIds\":[\"manual:9\",\"catalog:a\"],\"displayNames\":\"always\","
              "\"displayUsers\":\"active\",\"enabled\":true,\"maxUsers\":25,\"opacity\":100,"
              "\"position\":{\"x\":0,\"y\":0}}");
    EXPECT_TRUE(value["opacity"].is_number_unsigned());
    auto back = settings_from_json_value(value);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

TEST(SettingsJson, ReaderTable) {
    struct Case {
        const char* label;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"default object", with_member("", ""), true},
        {"members in any order",
         "{\"disabledGameIds\":[],\"maxUsers\":25,\"displayUsers\":\"active\",\"displayNames\":\"always\","
         "\"avatarSize\":\"medium\",\"opacity\":100,\"position\":{\"y\":0,\"x\":0},\"enabled\":true}",
         true},
        {"array of 8", "[true,[0,0],100,\"medium\",\"always\",\"active\",25,[]]", true},
        {"array of 8 with position object", "[true,{\"x\":1,\"y\":2},100,\"small\",\"never\",\"always\",25,[]]", true},
        {"array of 7", "[true,[0,0],100,\"medium\",\"always\",\"active\",25]", false},
        {"array of 9", "[true,[0,0],100,\"medium\",\"always\",\"active\",25,[],1]", false},
        {"position as array in object", with_member("position", "[3,4]"), true},
        {"position array of 1", with_member("position", "[3]"), false},
        {"position array of 3", with_member("position", "[3,4,5]"), false},
        {"position with extra key", with_member("position", "{\"x\":0,\"y\":0,\"z\":0}"), false},
        {"position missing y", with_member("position", "{\"x\":0}"), false},
        {"position null", with_member("position", "null"), false},
        {"x 65535 reads", with_member("position", "{\"x\":65535,\"y\":0}"), true},
        {"x 65536", with_member("position", "{\"x\":65536,\"y\":0}"), false},
        {"ninth key", with_member("", "").insert(1, "\"extra\":1,"), false},
        {"without disabledGameIds",
         "{\"enabled\":true,\"position\":[0,0],\"opacity\":100,\"avatarSize\":\"medium\",\"displayNames\":\"always\","
         "\"displayUsers\":\"active\",\"maxUsers\":25}",
         false},
        {"disabledGameIds null", with_member("disabledGameIds", "null"), false},
        {"disabledGameIds with a number", with_member("disabledGameIds", "[\"manual:1\",2]"), false},
        {"disabledGameIds holding anything as text reads", with_member("disabledGameIds", "[\"x\",\"x\"]"), true},
        {"enabled 1", with_member("enabled", "1"), false},
        {"enabled \"true\"", with_member("enabled", "\"true\""), false},
        {"enabled null", with_member("enabled", "null"), false},
        {"opacity 255", with_member("opacity", "255"), true},
        {"opacity 0 reads (range is validation's)", with_member("opacity", "0"), true},
        {"opacity 256", with_member("opacity", "256"), false},
        {"opacity 100.0", with_member("opacity", "100.0"), false},
        {"opacity 1e2", with_member("opacity", "1e2"), false},
        {"opacity -1", with_member("opacity", "-1"), false},
        {"opacity -0", with_member("opacity", "-0"), false},
        {"opacity \"100\"", with_member("opacity", "\"100\""), false},
        {"opacity huge", with_member("opacity", "18446744073709551616"), false},
        {"maxUsers 256", with_member("maxUsers", "256"), false},
        {"avatarSize small", with_member("avatarSize", "\"small\""), true},
        {"avatarSize Medium", with_member("avatarSize", "\"Medium\""), false},
        {"avatarSize {large:null}", with_member("avatarSize", "{\"large\":null}"), true},
        {"avatarSize {large:1}", with_member("avatarSize", "{\"large\":1}"), false},
        {"avatarSize {}", with_member("avatarSize", "{}"), false},
        {"avatarSize two members", with_member("avatarSize", "{\"large\":null,\"small\":null}"), false},
        {"avatarSize 1", with_member("avatarSize", "1"), false},
        {"avatarSize null", with_member("avatarSize", "null"), false},
        {"displayNames never", with_member("displayNames", "\"never\""), true},
        {"displayNames speaking", with_member("displayNames", "\"speaking\""), true},
        {"displayNames active", with_member("displayNames", "\"active\""), false},
        {"displayUsers always", with_member("displayUsers", "\"always\""), true},
        {"displayUsers never", with_member("displayUsers", "\"never\""), false},
        {"displayUsers inactive", with_member("displayUsers", "\"inactive\""), false},
        {"displayUsers {never:null}", with_member("displayUsers", "{\"never\":null}"), false},
        {"null", "null", false},
        {"string", "\"settings\"", false},
        {"empty object", "{}", false},
        {"empty array", "[]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_settings(c.text).has_value(), c.reads) << c.label << ": " << c.text;
    }
}

TEST(SettingsJson, ReadsEnumerationObjectFormAsItsWord) {
    auto s = read_settings(with_member("avatarSize", "{\"large\":null}"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->avatarSize, AvatarSize::Large);
}

TEST(SettingsJson, RepeatedKeyCountsOnceWithItsLastValue) {
    std::string text = with_member("opacity", "30");
    text.insert(1, "\"opacity\":255,\"enabled\":\"not a boolean\",");
    auto s = read_settings(text);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->opacity, 30);
    EXPECT_TRUE(s->enabled);
}

TEST(SettingsJson, PreferenceReaders) {
    const std::string settings = write_settings_json(default_overlay_settings());
    auto preference = preference_from_json_value(parse("{\"settings\":" + settings + ",\"version\":2}"));
    ASSERT_TRUE(preference.has_value()) << preference.error();
    EXPECT_EQ(preference->version, 2);
    EXPECT_EQ(preference->settings, default_overlay_settings());
    // The inner record may use the array form although the outer one is an object.
    EXPECT_TRUE(preference_from_json_value(parse("{\"version\":2,\"settings\":[false,[1,1],50,\"large\",\"never\","
                                                 "\"speaking\",3,[\"manual:1\"]]}")));
    // The reader checks the width only; which versions count is the store's decision.
    EXPECT_TRUE(preference_from_json_value(parse("{\"version\":9,\"settings\":" + settings + "}")));
    for (const std::string& bad : std::vector<std::string>{
             "[2," + settings + "]",
             "{\"version\":256,\"settings\":" + settings + "}",
             "{\"version\":2}",
             "{\"version\":2,\"settings\":" + settings + ",\"enabled\":true}",
             "{\"version\":2,\"settings\":null}",
         }) {
        EXPECT_FALSE(preference_from_json_value(parse(bad)).has_value()) << bad;
    }

    auto legacy = legacy_preference_from_json_value(parse("{\"version\":1,\"enabled\":false}"));
    ASSERT_TRUE(legacy.has_value()) << legacy.error();
    EXPECT_EQ(*legacy, (LegacyPreference{1, false}));
    for (const std::string& bad : std::vector<std::string>{
             "[1,false]",
             "{\"version\":1}",
             "{\"version\":1,\"enabled\":0}",
             "{\"version\":1,\"enabled\":true,\"settings\":{}}",
             "{\"version\":-1,\"enabled\":true}",
         }) {
        EXPECT_FALSE(legacy_preference_from_json_value(parse(bad)).has_value()) << bad;
    }
}

}  // namespace
}  // namespace quorvalen
