#include "support/siphash.hpp"

#include <bit>

namespace quorvalen {
namespace {

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

}  // namespace

SipHasher::SipHasher(const SipHashKey& key, int compression_rounds, int finalization_rounds)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL),
      compression_rounds_(compression_rounds),
      finalization_rounds_(finalization_rounds) {}

void SipHasher::absorb(std::uint64_t block) {
    v3_ ^= block;
    for (int i = 0; i < compression_rounds_; ++i) sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

void SipHasher::update_byte(unsigned char byte) {
    const std::size_t used = length_ % 8;
    tail_ |= static_cast<std::uint64_t>(byte) << (8 * used);
    ++length_;
    if (used == 7) {
        absorb(tail_);
        tail_ = 0;
    }
}

void SipHasher::update_le(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) update_byte(static_cast<unsigned char>(value >> (8 * i)));
}

void SipHasher::update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0 && length_ % 8 != 0) {
        update_byte(*p++);
        --left;
    }
    for (; left >= 8; left -= 8, p += 8) {
        absorb(load_le64(p));
        length_ += 8;
    }
    while (left > 0) {
        update_byte(*p++);
        --left;
    }
}

std::uint64_t SipHasher::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_) << 56);
    v3 ^= last;
    for (int i = 0; i < compression_rounds_; ++i) sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds_; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash(const SipHashKey& key, std::string_view message, int compression_rounds,
                      int finalization_rounds) {
    SipHasher hasher(key, compression_rounds, finalization_rounds);
    hasher.update(message);
    return hasher.finish();
}

}  // namespace quorvalen
