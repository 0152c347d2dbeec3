/*
 * Checks update signatures by signing a small package with throwaway signers and then verifying
 * it, whole or altered. The key setting and the signature text are each parsed before the message
 * is verified, and each stage has its own error text. The tests compare those texts, because a
 * refusal for the wrong reason would hide a check that no longer works.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "fakes/minisign_signer.hpp"
#include "support/base64.hpp"

namespace quorvalen {
namespace {

using testing::MinisignSigner;

const std::string kPackage = "new program bytes \x01\x02\x03 and more";

// Runs the three stages in order and returns the first failure, so a malformed key is reported
// even if the signature is bad too.
Status verify_with(const std::string& key_setting, const std::string& signature_text, std::string_view message) {
    auto key = parse_minisign_public_key(key_setting);
    if (!key) return fail(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return fail(signature.error());
    return verify_minisign(*key, *signature, message);
}

// Covers the legacy form, which signs the message itself, and the prehashed form, which signs its
// hash. The key may be given as the encoded setting or as the bare key line.
TEST(Minisign, BothFormsVerifyWithTheSignersKeyInEitherConfiguredForm) {
    MinisignSigner signer;
    for (const auto form : {MinisignSigner::Form::Legacy, MinisignSigner::Form::Prehashed}) {
        const auto signature = signer.sign(kPackage, form);
        EXPECT_TRUE(verify_with(signer.public_key_setting(), signature, kPackage));
        EXPECT_TRUE(verify_with(signer.public_key_line(), signature, kPackage));
    }
    // A signature file without its final line feed, and with CR LF line ends.
    auto signature = signer.sign(kPackage);
    signature.pop_back();
    EXPECT_TRUE(verify_with(signer.public_key_setting(), signature, kPackage));
    std::string crlf;
    // Puts a carriage return before each line feed and copies every other character as it is.
    for (const char c : signer.sign(kPackage)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_with(signer.public_key_setting(), crlf, kPackage));
}

TEST(Minisign, RefusesWhatDoesNotVerify) {
    MinisignSigner signer;
    MinisignSigner stranger;
    MinisignSigner forger;
    // With the signer's id on a different key, the forgery gets past the key id comparison and has
    // to be caught by the signature itself.
    forger.set_key_id(signer.key_id());
    const auto good = signer.sign(kPackage);

    auto replace_trusted_comment = [&](std::string text) {
        // The search starts after the first line because "untrusted comment: " contains the same
        // words. The 17 is the length of "trusted comment: ", so only the text after it is
        // replaced.
        const auto start = text.find("trusted comment: ", text.find('\n')) + 17;
        const auto end = text.find('\n', start);
        return text.replace(start, end - start, "timestamp:1700000000\tfile:other");
    };
    auto flip_signature_bit = [&](std::string text) {
        const auto start = text.find('\n') + 1;
        const auto line_end = text.find('\n', start);
        auto raw = *decode_base64(text.substr(start, line_end - start));
        // The decoded line holds 2 bytes of algorithm, 8 of key id and then the signature. Byte 20
        // lies in the signature, so the line still parses and names the right key.
        raw[20] ^= 1;
        return text.replace(start, line_end - start, encode_base64(raw));
    };

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        std::string expected;
    };
    // Only the fixed start of the message; the key ids that follow are not compared here.
    const std::string other_key = "The update is signed with another key (key id ";
    // Truncated texts must be refused by the parser. The last case drops the first line and adds
    // "x" at the end, which keeps the number of lines, so it is their content that is refused.
    const Case cases[] = {
        {"other key", stranger.sign(kPackage), kPackage, other_key},
        {"other key forging the key id", forger.sign(kPackage), kPackage,
         "The update package does not match its signature."},
        {"changed package", good, kPackage + "!", "The update package does not match its signature."},
        {"changed legacy package", signer.sign(kPackage, MinisignSigner::Form::Legacy), kPackage.substr(1),
         "The update package does not match its signature."},
        {"changed signature", flip_signature_bit(good), kPackage, "The update package does not match its signature."},
        {"changed trusted comment", replace_trusted_comment(good), kPackage,
         "The trusted comment of the update signature does not verify."},
        {"truncated to two lines", good.substr(0, good.find('\n', good.find('\n') + 1) + 1), kPackage,
         "The update signature is malformed."},
        {"truncated inside the global signature", good.substr(0, good.size() - 10), kPackage,
         "The update signature is malformed."},
        {"empty", "", kPackage, "The update signature is malformed."},
        {"no untrusted comment", good.substr(good.find('\n') + 1) + "x\n", kPackage, "The update signature is malformed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_with(signer.public_key_setting(), c.signature, c.message);
        ASSERT_FALSE(result);
        // Compares only as many characters as expected, which allows the message about another key
        // to go on with its ids.
        EXPECT_EQ(result.error().substr(0, c.expected.size()), c.expected);
    }
}

// Ids are shown as hexadecimal with the last byte first: bytes 01 to 08 print as 0807060504030201.
TEST(Minisign, KeyIdMismatchNamesBothIds) {
    MinisignSigner signer;
    signer.set_key_id(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    MinisignSigner other;
    other.set_key_id(std::string("\xA0\xB0\xC0\xD0\xE0\xF0\x0A\x0B", 8));
    const auto result = verify_with(signer.public_key_setting(), other.sign(kPackage), kPackage);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "The update is signed with another key (key id 0B0AF0E0D0C0B0A0, expected 0807060504030201).");
}

TEST(Minisign, UnsupportedAlgorithmIsRefused) {
    MinisignSigner signer;
    auto text = signer.sign(kPackage);
    const auto start = text.find('\n') + 1;
    const auto end = text.find('\n', start);
    auto raw = *decode_base64(text.substr(start, end - start));
    // Changes the second byte of the algorithm mark and nothing else. The parser refuses it by
    // itself, before any key is involved.
    raw[1] = 'x';
    text.replace(start, end - start, encode_base64(raw));
    const auto parsed = parse_minisign_signature(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "The update signature uses an unsupported algorithm.");
}

TEST(Minisign, PublicKeySetting) {
    MinisignSigner signer;
    const auto setting = signer.public_key_setting();
    EXPECT_EQ(setting.size(), 152u);  // the documented length of a key setting

    // A missing key has its own text, since it means that updates are not set up rather than set
    // up wrongly.
    const auto empty = parse_minisign_public_key("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No update public key is configured, so no update can be verified or installed.");

    // Cutting 152 characters to 148 removes one whole base64 group, so the text still decodes but
    // its key line is short. The entry with 39 filler bytes decodes to 41 bytes, one less than the
    // 42 of a key: 2 for the algorithm, 8 for the id and 32 for the key. The last entry has all 42
    // bytes, which encode to exactly 56 characters, but starts with the wrong algorithm.
    const std::string malformed[] = {
        "not base64 at all",
        setting.substr(0, 148),
        encode_base64("untrusted comment: x\n"),
        encode_base64("untrusted comment: x\n" + encode_base64("Ed" + std::string(39, 'k')) + "\n"),
        encode_base64("comment: x\n" + signer.public_key_line() + "\n"),
        encode_base64(std::string("Ex") + std::string(40, 'k')).substr(0, 56),
    };
    for (const auto& text : malformed) {
        SCOPED_TRACE(text);
        const auto key = parse_minisign_public_key(text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), "The configured update public key is malformed.");
    }
}

}  // namespace
}  // namespace quorvalen
