#pragma once
#include <cstdint>
#include <string_view>

namespace quorvalen {

struct SipHashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash-c-d with a 64-bit result; the key halves are the little-endian readings of the 16 key bytes.
std::uint64_t siphash(const SipHashKey& key, std::string_view message, int compression_rounds,
                      int finalization_rounds);

// SipHash-1-3: process keys, path hashes and fingerprints of the detector, and the key index of
// the strict JSON reader.
inline std::uint64_t siphash13(const SipHashKey& key, std::string_view message) {
    return siphash(key, message, 1, 3);
}

}  // namespace quorvalen
