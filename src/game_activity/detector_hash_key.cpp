#include "game_activity/detector_hash_key.hpp"

#include "game_activity/game_identifiers.hpp"
#include "support/random_bytes.hpp"

namespace quorvalen::game_activity {
namespace {

void append_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

}  // namespace

Result<DetectorHashKey> draw_detector_hash_key() {
    unsigned char bytes[16];
    if (auto drawn = fill_random_bytes(bytes); !drawn) return fail(drawn.error());
    return DetectorHashKey{read_le64(bytes), read_le64(bytes + 8)};
}

std::string make_process_key(const DetectorHashKey& key, const InspectedProcess& process) {
    std::string message;
    message.reserve(4 + 8 + process.imagePath.size() + 1);
    append_le(message, process.processId, 4);
    append_le(message, process.creationTime, 8);
    message += process.imagePath;
    message.push_back('\xFF');
    return hex16(siphash13(key, message));
}

std::uint64_t catalog_path_hash(const DetectorHashKey& key, std::string_view image_path) {
    std::string message(image_path);
    message.push_back('\xFF');
    return siphash13(key, message);
}

}  // namespace quorvalen::game_activity
