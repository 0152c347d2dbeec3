#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "game_activity/inspected_process.hpp"
#include "support/siphash.hpp"
#include "support/result.hpp"

namespace quorvalen::game_activity {

// 128 random bits drawn at every start of the service; never written, logged or sent, so process
// keys and path hashes mean nothing outside one run.
using DetectorHashKey = SipHashKey;

// Draws the key from the kernel's random source. The error is the system error text.
Result<DetectorHashKey> draw_detector_hash_key();

// The page's name for one running process: SipHash-1-3 over processId (4 bytes LE), creationTime
// (8 bytes LE), the image path and 0xFF, as 16 lower-case hex digits.
std::string make_process_key(const DetectorHashKey& key, const InspectedProcess& process);

// SipHash-1-3 over the image path and 0xFF: the last part of a catalog entry's id.
std::uint64_t catalog_path_hash(const DetectorHashKey& key, std::string_view image_path);

}  // namespace quorvalen::game_activity
