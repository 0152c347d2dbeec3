#include "voice_overlay/producer_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quorvalen {
namespace {

using ::testing::HasSubstr;

Json parse(std::string_view text) {
    auto value = parse_strict_json(text, StrictJsonOptions{DuplicateKeys::KeepLast});
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

Result<ProducerSnapshot> read(std::string_view text) { return producer_snapshot_from_json(parse(text)); }

const char* kPerson = R"({"id":"u1","name":"Ann","speaking":true,"muted":false,"deafened":false})";

TEST(ProducerSnapshotJson, ReadsObjectAndArrayFormsAlike) {
    const std::string object = std::string(R"({"lease":7,"revision":3,"connected":true,"participants":[)") + kPerson +
                               R"(,["u2","Bo","data:x",false,true,true]]})";
    const std::string array = std::string(R"([7,3,true,[)") + kPerson + R"(,["u2","Bo","data:x",false,true,true]]])";
    for (const auto& text : {object, array}) {
        auto s = read(text);
        ASSERT_TRUE(s.has_value()) << s.error();
        EXPECT_EQ(s->lease, 7u);
        EXPECT_EQ(s->revision, 3u);
        EXPECT_TRUE(s->connected);
        ASSERT_EQ(s->participants.size(), 2u);
        EXPECT_EQ(s->participants[0].id, "u1");
        EXPECT_EQ(s->participants[0].name, "Ann");
        EXPECT_FALSE(s->participants[0].avatar.has_value());
        EXPECT_TRUE(s->participants[0].speaking);
        EXPECT_EQ(s->participants[1].avatar, "data:x");
        EXPECT_TRUE(s->participants[1].muted);
        EXPECT_TRUE(s->participants[1].deafened);
    }
    auto big = read(R"({"lease":18446744073709551615,"revision":0,"connected":false,"participants":[]})");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->lease, 18446744073709551615u);
}

TEST(ProducerSnapshotJson, TextsAreKeptAsSent) {
    auto s = read(R"([1,1,true,[{"id":" u ","name":"\tA\u202e ","avatar":null,"speaking":false,"muted":false,"deafened":false}]])");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->participants[0].id, " u ");
    EXPECT_EQ(s->participants[0].name, "\tA\xE2\x80\xAE ");
    EXPECT_FALSE(s->participants[0].avatar.has_value());
}

struct RefusalCase {
    const char* label;
    std::string text;
    std::vector<std::string> message_parts;
};

TEST(ProducerSnapshotJson, RefusalMessages) {
    const std::string p = kPerson;
    const RefusalCase cases[] = {
        {"extra member", R"({"lease":1,"revision":1,"connected":true,"participants":[],"timestamp":5})",
         {"\"timestamp\"", "\"lease\", \"revision\", \"connected\", \"participants\""}},
        {"extra participant member",
         R"([1,1,true,[{"id":"a","name":"b","speaking":true,"muted":false,"deafened":false,"volume":1}]])",
         {"\"volume\"", "\"id\", \"name\", \"avatar\", \"speaking\", \"muted\", \"deafened\""}},
        {"missing lease first", R"({"participants":[]})", {"missing key \"lease\""}},
        {"missing connected", R"({"lease":1,"revision":1,"participants":[]})", {"missing key \"connected\""}},
        {"missing participants", R"({"lease":1,"revision":1,"connected":true})", {"missing key \"participants\""}},
        {"lease 3.0", R"([3.0,1,true,[]])", {"floating-point", "u64"}},
        {"lease 1e3", R"([1e3,1,true,[]])", {"floating-point", "u64"}},
        {"lease beyond 64 bits", R"([18446744073709551616,1,true,[]])", {"floating-point", "u64"}},
        {"lease as a string", R"(["1",1,true,[]])", {"wrong type", "a string", "u64"}},
        {"revision -1", R"([1,-1,true,[]])", {"wrong value", "negative", "u64"}},
        {"revision null", R"([1,null,true,[]])", {"null", "u64"}},
        {"connected 1", R"([1,1,1,[]])", {"expected a boolean"}},
        {"participants null", R"([1,1,true,null])", {"null", "expected a sequence"}},
        {"participants object", R"([1,1,true,{}])", {"expected a sequence"}},
        {"snapshot as a string", R"("snapshot")", {"expected struct ProducerSnapshot"}},
        {"snapshot null", "null", {"expected struct ProducerSnapshot"}},
        {"snapshot array of 3", R"([1,1,true])", {"3", "struct ProducerSnapshot with 4 elements"}},
        {"snapshot array of 5", R"([1,1,true,[],0])", {"5", "fewer elements in array"}},
        {"participant array of 5", R"([1,1,true,[["a","b",null,true,false]]])",
         {"5", "struct Participant with 6 elements"}},
        {"participant array of 7", R"([1,1,true,[["a","b",null,true,false,false,1]]])",
         {"7", "fewer elements in array"}},
        {"participant array without avatar slot", R"([1,1,true,[["a","b",true,false,false]]])",
         {"expected a string"}},
        {"participant number", R"([1,1,true,[5]])", {"expected struct Participant"}},
        {"id number", R"([1,1,true,[[1,"b",null,true,false,false]]])", {"expected a string"}},
        {"name null", R"([1,1,true,[{"id":"a","name":null,"speaking":true,"muted":false,"deafened":false}]])",
         {"null", "expected a string"}},
        {"avatar number", R"([1,1,true,[["a","b",5,true,false,false]]])", {"expected a string"}},
        {"speaking string", R"([1,1,true,[["a","b",null,"yes",false,false]]])", {"expected a boolean"}},
        {"missing muted", R"([1,1,true,[{"id":"a","name":"b","speaking":true,"deafened":false}]])",
         {"missing key \"muted\""}},
        {"missing id before name", R"([1,1,true,[{"speaking":true}]])", {"missing key \"id\""}},
        {"second element fails", "[1,1,true,[" + p + ",{\"id\":\"a\"}]]", {"missing key \"name\""}},
    };
    for (const auto& c : cases) {
        auto s = read(c.text);
        ASSERT_FALSE(s.has_value()) << c.label;
        for (const auto& part : c.message_parts) EXPECT_THAT(s.error(), HasSubstr(part)) << c.label;
    }
}

TEST(ProducerSnapshotJson, FirstOffendingMemberInKeyOrderDecides) {
    // "connected" < "lease" < "participants" < "revision" < "zeta".
    auto s = read(R"({"zeta":1,"revision":"x","lease":-1,"connected":0})");
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), HasSubstr("a boolean"));
    s = read(R"({"zeta":1,"revision":"x","lease":1,"connected":true})");
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), HasSubstr("u64"));
    s = read(R"({"alpha":1,"lease":"x"})");
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), HasSubstr("\"alpha\""));
    // An array form fails on its first bad element before its length is judged.
    s = read(R"([1,"x"])");
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), HasSubstr("u64"));
}

TEST(ProducerSnapshotJson, MixedParticipantFormsAndOptionalAvatar) {
    auto s = read(R"([1,2,false,[{"id":"a","name":"A","avatar":null,"speaking":false,"muted":false,"deafened":false},)"
                  R"(["b","B",null,false,false,false],{"id":"c","name":"C","speaking":false,"muted":false,"deafened":true}]])");
    ASSERT_TRUE(s.has_value()) << s.error();
    ASSERT_EQ(s->participants.size(), 3u);
    for (const auto& p : s->participants) EXPECT_FALSE(p.avatar.has_value());
    EXPECT_TRUE(s->participants[2].deafened);
}

TEST(ProducerSnapshotJson, RepeatedKeyKeepsItsLastValue) {
    auto s = read(R"({"lease":"bad","lease":4,"revision":1,"connected":true,"participants":[]})");
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->lease, 4u);
}

}  // namespace
}  // namespace quorvalen
