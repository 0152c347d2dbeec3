#include "voice_overlay/render_snapshot_json.hpp"

#include <gtest/gtest.h>

#include "voice_overlay/settings_json.hpp"

namespace quorvalen {
namespace {

Participant person(std::string id, std::string name) {
    Participant p;
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
}

TEST(RenderSnapshotJson, EventPayloadForOneParticipantWithoutPicture) {
    const Settings settings = default_overlay_settings();
    const std::vector<Participant> participants = {person("u1", "Ann")};
    const RenderSnapshot snapshot{9007199254740991u, true, true, settings, participants};
    EXPECT_EQ(json_write_render_snapshot(snapshot),
              "{\"revision\":9007199254740991,\"enabled\":true,\"visible\":true,\"settings\":" +
                  write_settings_json(settings) +
                  ",\"participants\":[{\"id\":\"u1\",\"name\":\"Ann\",\"avatar\":null,\"speaking\":false,"
                  "\"muted\":false,\"deafened\":false}]}");
}

TEST(RenderSnapshotJson, EmptyListAndFlags) {
    Settings settings = default_overlay_settings();
    settings.enabled = false;
    const std::vector<Participant> none;
    const RenderSnapshot snapshot{0, false, false, settings, none};
    const std::string text = json_write_render_snapshot(snapshot);
    EXPECT_EQ(text, "{\"revision\":0,\"enabled\":false,\"visible\":false,\"settings\":" + write_settings_json(settings) +
                        ",\"participants\":[]}");
}

TEST(RenderSnapshotJson, TextsUseStandardEscapingAndKeepUtf8) {
    Participant p = person("q\"b\\s/", "J\xC3\xB6rg \xE4\xB8\xAD \xF0\x9F\x8E\xAE");
    p.avatar = "data:image/png;base64,iVBORw0KGgoAAAAN";
    p.speaking = p.muted = p.deafened = true;
    EXPECT_EQ(json_write_participant(p),
              "{\"id\":\"q\\\"b\\\\s/\",\"name\":\"J\xC3\xB6rg \xE4\xB8\xAD \xF0\x9F\x8E\xAE\","
              "\"avatar\":\"data:image/png;base64,iVBORw0KGgoAAAAN\",\"speaking\":true,\"muted\":true,"
              "\"deafened\":true}");
    // Texts the checks would refuse still come out as valid JSON.
    EXPECT_EQ(json_write_participant(person("\t\n\x01", "\x7F")),
              "{\"id\":\"\\t\\n\\u0001\",\"name\":\"\x7F\",\"avatar\":null,\"speaking\":false,\"muted\":false,"
              "\"deafened\":false}");
}

TEST(RenderSnapshotJson, ReplyValueSortsMembersAndCarriesTheSameContent) {
    Settings settings = default_overlay_settings();
    settings.disabledGameIds = {"manual:3"};
    Participant a = person("a", "Ann");
    a.avatar = "data:image/png;base64,iVBORw0KGgoAAAAN";
    a.muted = true;
    const std::vector<Participant> participants = {a, person("b", "Bo")};
    const RenderSnapshot snapshot{42, true, false, settings, participants};
    const Json reply = render_snapshot_to_json_value(snapshot);
    EXPECT_EQ(reply.dump(),
              "{\"enabled\":true,\"participants\":[{\"avatar\":\"data:image/png;base64,iVBORw0KGgoAAAAN\","
              "\"deafened\":false,\"id\":\"a\",\"muted\":true,\"name\":\"Ann\",\"speaking\":false},"
              "{\"avatar\":null,\"deafened\":false,\"id\":\"b\",\"muted\":false,\"name\":\"Bo\",\"speaking\":false}],"
              "\"revision\":42,\"settings\":" +
                  settings_to_json_value(settings).dump() + ",\"visible\":false}");
    EXPECT_TRUE(reply["revision"].is_number_unsigned());
    // Only member order differs from the event payload.
    const auto event = parse_strict_json(json_write_render_snapshot(snapshot));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(nlohmann::json(*event), nlohmann::json(reply));
}

TEST(RenderSnapshotJson, EventPayloadSurvivesAParseAndDumpUnchanged) {
    // The shell emits a parsed value; its compact dump must give back the writer's bytes.
    Settings settings = default_overlay_settings();
    settings.disabledGameIds = {"catalog:x", "manual:1"};
    Participant p = person("\xE2\x80\x8B" "id", "Na\"me\\");
    p.avatar = "data:image/webp;base64,UklGRgAAAABXRUJQ";
    const std::vector<Participant> participants = {p, person("b", "B")};
    const std::string text = json_write_render_snapshot(RenderSnapshot{5, true, true, settings, participants});
    const auto value = parse_strict_json(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), text);
}

}  // namespace
}  // namespace quorvalen
