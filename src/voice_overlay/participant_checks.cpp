#include "voice_overlay/participant_checks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_set>

#include "support/text_checks.hpp"

namespace quorvalen {
namespace {

enum class ImageType { Png, Jpeg, Webp };

struct DataUrlPrefix {
    std::string_view text;
    ImageType type;
};

constexpr std::array<DataUrlPrefix, 3> kAvatarPrefixes = {{
    {"data:image/png;base64,", ImageType::Png},
    {"data:image/jpeg;base64,", ImageType::Jpeg},
    {"data:image/webp;base64,", ImageType::Webp},
}};

// Value of a standard base64 character, or -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool has_signature(const std::array<std::uint8_t, 12>& head, ImageType type) {
    switch (type) {
        case ImageType::Png: {
            constexpr std::array<std::uint8_t, 8> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
            return std::equal(kPng.begin(), kPng.end(), head.begin());
        }
        case ImageType::Jpeg: return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        case ImageType::Webp:
            return head[0] == 'R' && head[1] == 'I' && head[2] == 'F' && head[3] == 'F' && head[8] == 'W' &&
                   head[9] == 'E' && head[10] == 'B' && head[11] == 'P';
    }
    return false;
}

// The byte bound binds the id: 256 bytes never hold more than 256 characters.
bool is_valid_participant_id(std::string_view id) {
    return id.size() <= kMaxParticipantIdBytes && is_safe_display_text(id, kMaxParticipantIdBytes);
}

}  // namespace

bool is_valid_avatar_data_url(std::string_view text) {
    if (text.size() < 22 || text.size() > kMaxAvatarDataUrlBytes) return false;
    const DataUrlPrefix* prefix = nullptr;
    for (const auto& candidate : kAvatarPrefixes) {
        if (text.starts_with(candidate.text)) {
            prefix = &candidate;
            break;
        }
    }
    if (prefix == nullptr) return false;
    const std::string_view payload = text.substr(prefix->text.size());
    if (payload.size() < 16 || payload.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < payload.size() && payload[payload.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return false;
    const std::string_view data = payload.substr(0, payload.size() - padding);
    for (const char c : data) {
        if (base64_value(c) < 0) return false;
    }
    // The first 16 characters (12 bytes) must be padding-free and carry the type's signature.
    if (data.size() < 16) return false;
    std::array<std::uint8_t, 12> head{};
    for (std::size_t group = 0; group < 4; ++group) {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) bits = (bits << 6) | static_cast<std::uint32_t>(base64_value(data[group * 4 + i]));
        head[group * 3] = static_cast<std::uint8_t>(bits >> 16);
        head[group * 3 + 1] = static_cast<std::uint8_t>(bits >> 8);
        head[group * 3 + 2] = static_cast<std::uint8_t>(bits);
    }
    return has_signature(head, prefix->type);
}

Status validate_participants(const std::vector<Participant>& participants) {
    if (participants.size() > kMaxParticipants) return fail(std::string(kTooManyParticipants));
    std::unordered_set<std::string_view> ids;
    ids.reserve(participants.size());
    for (const auto& p : participants) {
        const bool ok = is_valid_participant_id(p.id) && ids.insert(p.id).second &&
                        is_safe_display_text(p.name, kMaxParticipantNameCharacters) &&
                        (!p.avatar || is_valid_avatar_data_url(*p.avatar));
        if (!ok) return fail(std::string(kInvalidParticipant));
    }
    return {};
}

bool participant_lists_equal(const std::vector<Participant>& a, const std::vector<Participant>& b) {
    return a == b;
}

}  // namespace quorvalen
