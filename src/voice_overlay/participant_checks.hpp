#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/producer_records.hpp"

namespace quorvalen {

inline constexpr std::size_t kMaxParticipants = 256;
inline constexpr std::size_t kMaxParticipantIdBytes = 256;
inline constexpr std::size_t kMaxParticipantNameCharacters = 120;
inline constexpr std::size_t kMaxAvatarDataUrlBytes = 32768;


// The count first, then each participant in order: id bounds, unique id, name, avatar.
Status validate_participants(const std::vector<Participant>& participants);

// A PNG, JPEG or WebP base64 data URL of at most 32768 bytes whose first decoded bytes carry the
// signature of the type it names. Allocates nothing and decodes only 16 characters.
bool is_valid_avatar_data_url(std::string_view text);

// Same length and, position by position, equal fields (texts byte for byte).
bool participant_lists_equal(const std::vector<Participant>& a, const std::vector<Participant>& b);

}  // namespace quorvalen
