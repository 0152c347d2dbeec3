#include "voice_overlay/participant_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "voice_overlay/base64_for_tests.hpp"

namespace quorvalen {
namespace {

using testing::base64;
using testing::kPngHead;
using testing::png_data_url;

const std::string kPngPrefix = "data:image/png;base64,";
const std::string kJpegPrefix = "data:image/jpeg;base64,";
const std::string kWebpPrefix = "data:image/webp;base64,";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A data URL of exactly `size` bytes: the prefix, a payload with the type's signature, then 'A's.
std::string url_of_size(const std::string& prefix, const std::string& head, std::size_t size) {
    std::string url = prefix + head;
    url.append(size - url.size(), 'A');
    return url;
}

TEST(AvatarDataUrl, Matrix) {
    const std::string png = base64(kPngHead);  // 16 characters
    const std::vector<std::uint8_t> jpeg_head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1};
    struct Case {
        const char* label;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"PNG signature and 4 bytes", kPngPrefix + png, true},
        {"PNG payload under a JPEG prefix", kJpegPrefix + png, false},
        {"PNG payload under a WebP prefix", kWebpPrefix + png, false},
        {"JPEG", kJpegPrefix + base64(jpeg_head), true},
        {"JPEG of 14 bytes ends in '='", kJpegPrefix + base64({0xFF, 0xD8, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
        {"JPEG of 16 bytes ends in '=='", kJpegPrefix + base64({0xFF, 0xD8, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         true},
        {"WebP", kWebpPrefix + base64(bytes_of("RIFF\x10\x20\x30\x40WEBP")), true},
        {"WebP with another tag", kWebpPrefix + base64(bytes_of("RIFF\x10\x20\x30\x40WAVE")), false},
        {"WebP without RIFF", kWebpPrefix + base64(bytes_of("RIFX\x10\x20\x30\x40WEBP")), false},
        {"16 characters ending in '=='", kPngPrefix + png.substr(0, 14) + "==", false},
        {"three '='", kPngPrefix + png + "A===", false},
        {"'=' inside", kPngPrefix + png + "A=AA", false},
        {"line break", kPngPrefix + png.substr(0, 8) + "\n" + png.substr(8) + "AAA", false},
        {"space", kPngPrefix + png + "AA A", false},
        {"URL-safe '-'", kPngPrefix + png + "AA-A", false},
        {"URL-safe '_'", kPngPrefix + png + "AA_A", false},
        {"percent escape", kPngPrefix + png + "%2B=", false},
        {"'+' and '/' are base64", kPngPrefix + png + "+/+/", true},
        {"payload of 12", kPngPrefix + png.substr(0, 12), false},
        {"payload length not a multiple of 4", kPngPrefix + png + "A", false},
        {"prefix alone", kPngPrefix, false},
        {"empty", "", false},
        {"jpg type name", "data:image/jpg;base64," + base64(jpeg_head), false},
        {"upper-case type", "data:image/PNG;base64," + png, false},
        {"upper-case scheme", "DATA:image/png;base64," + png, false},
        {"parameter", "data:image/png;charset=utf-8;base64," + png, false},
        {"gif", "data:image/gif;base64," + png, false},
        // Payload lengths are multiples of 4, so the largest valid texts are 32766 bytes (PNG)
        // and 32767 bytes (JPEG, WebP); no valid text is exactly 32768 bytes long.
        {"PNG of 32766 bytes", url_of_size(kPngPrefix, png, 32766), true},
        {"PNG of 32770 bytes", url_of_size(kPngPrefix, png, 32770), false},
        {"JPEG of 32767 bytes", url_of_size(kJpegPrefix, base64(jpeg_head), 32767), true},
        {"JPEG of 32771 bytes", url_of_size(kJpegPrefix, base64(jpeg_head), 32771), false},
        {"32768 bytes", url_of_size(kPngPrefix, png, 32768), false},
        {"32768 bytes with two '=' to fill", url_of_size(kPngPrefix, png, 32766) + "==", false},
        {"non-ASCII in payload", kPngPrefix + png + "A\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_avatar_data_url(c.text), c.valid) << c.label << ": " << c.text.substr(0, 80);
    }
}

Participant participant(std::string id, std::string name = "Name") {
    Participant p;
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
}

std::string outcome(const std::vector<Participant>& list) {
    const auto status = validate_participants(list);
    return status ? "ok" : status.error();
}

const std::string kInvalid = "Invalid voice overlay participant or thumbnail.";

TEST(ValidateParticipants, CountBound) {
    std::vector<Participant> list;
    for (int i = 0; i < 256; ++i) list.push_back(participant("id-" + std::to_string(i)));
    EXPECT_EQ(outcome(list), "ok");
    list.push_back(participant("id-256"));
    EXPECT_EQ(outcome(list), "Voice overlay supports at most 256 participants.");
    // The count is checked before any participant.
    list.front().name = "";
    EXPECT_EQ(outcome(list), "Voice overlay supports at most 256 participants.");
    EXPECT_EQ(outcome({}), "ok");
}

TEST(ValidateParticipants, FieldTable) {
    const std::string cjk = "\xE4\xB8\xAD";
    std::string cjk_86;
    for (int i = 0; i < 86; ++i) cjk_86 += cjk;
    std::string cjk_120, cjk_121;
    for (int i = 0; i < 120; ++i) cjk_120 += cjk;
    cjk_121 = cjk_120 + cjk;
    auto with_avatar = [](std::string avatar) {
        Participant p = participant("a");
        p.avatar = std::move(avatar);
        return std::vector<Participant>{p};
    };
    struct Case {
        const char* label;
        std::vector<Participant> list;
        bool ok;
    };
    const Case cases[] = {
        {"id of 256 ASCII", {participant(std::string(256, 'x'))}, true},
        {"id of 257 ASCII", {participant(std::string(257, 'x'))}, false},
        {"id of 86 three-byte characters (258 bytes)", {participant(cjk_86)}, false},
        {"id of spaces", {participant("   ")}, false},
        {"empty id", {participant("")}, false},
        {"id with tab", {participant("a\tb")}, false},
        {"name of spaces", {participant("a", "  ")}, false},
        {"name with surrounding spaces", {participant("a", " Bob ")}, true},
        {"name of 120 characters", {participant("a", std::string(120, 'n'))}, true},
        {"name of 121 characters", {participant("a", std::string(121, 'n'))}, false},
        {"name of 120 CJK characters (360 bytes)", {participant("a", cjk_120)}, true},
        {"name of 121 CJK characters", {participant("a", cjk_121)}, false},
        {"name with U+202E", {participant("a", "Bob\xE2\x80\xAE")}, false},
        {"name with tab", {participant("a", "B\tob")}, false},
        {"same id twice", {participant("a"), participant("a")}, false},
        {"ids differing in letter case", {participant("a"), participant("A")}, true},
        {"valid avatar", with_avatar(png_data_url()), true},
        {"invalid avatar", with_avatar("data:image/png;base64,"), false},
        {"empty avatar", with_avatar(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.list), c.ok ? "ok" : kInvalid) << c.label;
    }
}

TEST(ParticipantListsEqual, ComparesEveryField) {
    Participant base = participant("a", "Ann");
    base.avatar = png_data_url();
    const std::vector<Participant> list = {base, participant("b")};
    EXPECT_TRUE(participant_lists_equal(list, list));
    EXPECT_TRUE(participant_lists_equal({}, {}));
    EXPECT_FALSE(participant_lists_equal(list, {base}));
    const std::function<void(Participant&)> changes[] = {
        [](Participant& p) { p.id = "A"; },
        [](Participant& p) { p.name = "Ann "; },
        [](Participant& p) { p.avatar.reset(); },
        [](Participant& p) { p.avatar->back() = 'B'; },
        [](Participant& p) { p.speaking = true; },
        [](Participant& p) { p.muted = true; },
        [](Participant& p) { p.deafened = true; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto other = list;
        changes[i](other.front());
        EXPECT_FALSE(participant_lists_equal(list, other)) << i;
    }
    auto reordered = list;
    std::swap(reordered[0], reordered[1]);
    EXPECT_FALSE(participant_lists_equal(list, reordered));
    // Two absent avatars are equal.
    EXPECT_TRUE(participant_lists_equal({participant("x")}, {participant("x")}));
}

}  // namespace
}  // namespace quorvalen
