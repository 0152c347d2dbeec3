#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> ed25519{};
};

enum class MinisignAlgorithm {
    Legacy,     // "Ed": the signature covers the file itself
    Prehashed,  // "ED": the signature covers the file's BLAKE2b-512 digest
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // covers signature + trusted comment
};

// The update key as configured: Base64 of the whole public-key file (comment line and key line),
// or the key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured);

// A signature file's text: untrusted comment, signature line, trusted comment, global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the signature of `message` and of the trusted comment with `key`.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message);

// "0123456789ABCDEF": how minisign prints a key id (the bytes in little-endian order).
std::string minisign_key_id_text(const MinisignKeyId& id);

}  // namespace quorvalen
