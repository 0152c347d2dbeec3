#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvalen {

struct SipHashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash-c-d with a 64-bit result, fed in pieces: the result is that of the whole message,
// however it was cut. The key halves are the little-endian readings of the 16 key bytes.
class SipHasher {
public:
    SipHasher(const SipHashKey& key, int compression_rounds, int finalization_rounds);

    void update(std::string_view bytes);
    void update_byte(unsigned char byte);
    // Little-endian, `width` bytes of `value` (at most 8).
    void update_le(std::uint64_t value, int width);

    // The hash of everything fed so far; the hasher may go on.
    std::uint64_t finish() const;

private:
    void absorb(std::uint64_t block);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // the bytes after the last whole block, little-endian
    std::size_t length_ = 0;
    int compression_rounds_;
    int finalization_rounds_;
};

std::uint64_t siphash(const SipHashKey& key, std::string_view message, int compression_rounds,
                      int finalization_rounds);

// SipHash-1-3: process keys, path hashes and fingerprints of the detector, and the key index of
// the strict JSON reader.
inline std::uint64_t siphash13(const SipHashKey& key, std::string_view message) {
    return siphash(key, message, 1, 3);
}

}  // namespace quorvalen
