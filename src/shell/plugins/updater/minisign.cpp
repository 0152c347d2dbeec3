/*
 * Parses minisign keys and signatures and checks an update package against them with OpenSSL. The
 * parsers check line counts, prefixes and decoded sizes before copying bytes into fixed arrays, so
 * verify_minisign works on complete values. It compares key ids, hashes the message if the
 * algorithm asks for it, and then checks two Ed25519 signatures: one over the package and one over
 * the first signature plus the trusted comment. Success needs both.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/base64.hpp"

namespace quorvalen {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr const char* kMalformedKey = "The configured update public key is malformed.";
constexpr const char* kMalformedSignature = "The update signature is malformed.";

// Lines split on LF; one final LF is allowed, a CR before each LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Only one final LF is removed, so a second one yields an extra empty line and fails the
    // callers' exact line counts. Empty text yields one empty line, never an empty list. The views
    // point into `text`.
    if (text.ends_with('\n')) text.remove_suffix(1);
    while (true) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    // Reads exactly N bytes without checking, so the caller must have verified that `from` holds
    // that many.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

Result<MinisignPublicKey> key_from_line(std::string_view line) {
    const auto raw = decode_base64(line);
    // The 42 bytes are 2 of algorithm tag, 8 of key id and 32 of Ed25519 key. The tag is "Ed" for
    // keys, also when the signature itself is of the prehashed "ED" kind.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail(kMalformedKey);
    MinisignPublicKey key;
    copy_bytes(std::string_view(*raw).substr(2, 8), key.key_id);
    copy_bytes(std::string_view(*raw).substr(10, 32), key.ed25519);
    return key;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                      std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing. The null checks come first
    // so that a failed allocation or key import ends as "does not verify".
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL reports a mismatch as 0 and may report other errors as negative values, so only
    // exactly 1 counts as verified.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), message.data(), message.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return fail("The update package could not be hashed.");
    }
    // The digest is raw bytes that may include NUL, so the string is built with its length: 64
    // bytes for BLAKE2b-512.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
    std::string text;
    char digits[3];
    // Runs from the last byte to the first: an id stored as EF CD AB 89 67 45 23 01 prints as
    // "0123456789ABCDEF". Each byte takes two digits, and the third place in the buffer is for the
    // terminating NUL.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured) {
    if (configured.empty()) return fail("No update public key is configured, so no update can be verified or installed.");
    // The bare key line is 56 characters; the whole file is longer.
    if (configured.size() == 56) return key_from_line(configured);
    const auto file = decode_base64(configured);
    if (!file) return fail(kMalformedKey);
    // The lines are views into the decoded file, which stays alive until key_from_line has copied
    // the bytes out.
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kMalformedKey);
    return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return fail(kMalformedSignature);
    }
    const auto raw = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // The signature line holds 2 bytes of algorithm tag, 8 of key id and 64 of signature, 74 in
    // all; the global signature is 64 bare bytes. The copies below rely on these sizes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(kMalformedSignature);

    MinisignSignature signature;
    const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    if (algorithm == "Ed") {
        signature.algorithm = MinisignAlgorithm::Legacy;
    } else if (algorithm == "ED") {
        signature.algorithm = MinisignAlgorithm::Prehashed;
    } else {
        return fail("The update signature uses an unsupported algorithm.");
    }
    copy_bytes(std::string_view(*raw).substr(2, 8), signature.key_id);
    copy_bytes(std::string_view(*raw).substr(10, 64), signature.signature);
    // Stored without its prefix, and without a CR that ended the line, because the global
    // signature is checked over exactly this text.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(*global, signature.global_signature);
    return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view message) {
    // Comparing the ids first lets a package signed with another key be told apart from one that
    // was altered; the id itself proves nothing about the package.
    if (signature.key_id != key.key_id) {
        return fail("The update is signed with another key (key id " + minisign_key_id_text(signature.key_id) +
                    ", expected " + minisign_key_id_text(key.key_id) + ").");
    }
    // Declared outside the branch because `message` becomes a view of it and is read after the
    // branch ends.
    std::string digest;
    if (signature.algorithm == MinisignAlgorithm::Prehashed) {
        auto hashed = blake2b512(message);
        if (!hashed) return fail(hashed.error());
        digest = std::move(*hashed);
        message = digest;
    }
    if (!ed25519_verifies(key.ed25519, signature.signature, message)) {
        return fail("The update package does not match its signature.");
    }
    // Joins the 64 raw signature bytes and the comment with nothing between them. This ties the
    // comment to this signature, so a comment taken from another signature fails the check.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (!ed25519_verifies(key.ed25519, signature.global_signature, signed_comment)) {
        return fail("The trusted comment of the update signature does not verify.");
    }
    return {};
}

}  // namespace quorvalen
