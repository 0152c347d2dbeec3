#include "fakes/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "support/base64.hpp"

namespace quorvalen::testing {

struct MinisignSigner::Keys {
    EVP_PKEY* key = nullptr;
    std::string key_id;      // 8 bytes
    std::string public_key;  // 32 bytes
    ~Keys() { EVP_PKEY_free(key); }
};

namespace {

std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok || length != 64) throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

std::string blake2b512(std::string_view message) {
    unsigned char digest[64];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_blake2b512(), nullptr) != 1 || length != 64) {
        throw std::runtime_error("BLAKE2b-512 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), 64);
}

}  // namespace

MinisignSigner::MinisignSigner() : keys_(std::make_unique<Keys>()) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    const bool made = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &keys_->key) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!made) throw std::runtime_error("Ed25519 key generation failed");
    keys_->public_key.assign(32, '\0');
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(keys_->key, reinterpret_cast<unsigned char*>(keys_->public_key.data()), &length);
    keys_->key_id.assign(8, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(keys_->key_id.data()), 8);
}

MinisignSigner::~MinisignSigner() = default;

std::string MinisignSigner::key_id() const { return keys_->key_id; }
void MinisignSigner::set_key_id(std::string_view eight_bytes) { keys_->key_id = std::string(eight_bytes); }

std::string MinisignSigner::public_key_line() const { return encode_base64("Ed" + keys_->key_id + keys_->public_key); }

std::string MinisignSigner::public_key_setting() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id_text;
    for (auto it = keys_->key_id.rbegin(); it != keys_->key_id.rend(); ++it) {
        id_text += kHex[static_cast<unsigned char>(*it) >> 4];
        id_text += kHex[static_cast<unsigned char>(*it) & 15];
    }
    return encode_base64("untrusted comment: minisign public key " + id_text + "\n" + public_key_line() + "\n");
}

std::string MinisignSigner::sign(std::string_view message, Form form, std::string trusted_comment) const {
    const std::string algorithm = form == Form::Legacy ? "Ed" : "ED";
    const std::string signed_bytes = form == Form::Legacy ? std::string(message) : blake2b512(message);
    const std::string signature = ed25519_sign(keys_->key, signed_bytes);
    const std::string global = ed25519_sign(keys_->key, signature + trusted_comment);
    return "untrusted comment: signature from minisign secret key\n" + encode_base64(algorithm + keys_->key_id + signature) +
           "\ntrusted comment: " + trusted_comment + "\n" + encode_base64(global) + "\n";
}

}  // namespace quorvalen::testing
