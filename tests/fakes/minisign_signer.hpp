#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvalen::testing {

// An Ed25519 key pair made at test time, signing as minisign does. The secret key lives only in
// this object's memory.
class MinisignSigner {
public:
    MinisignSigner();
    ~MinisignSigner();
    MinisignSigner(const MinisignSigner&) = delete;
    MinisignSigner& operator=(const MinisignSigner&) = delete;

    // Base64 of the public-key file, the form the update key is configured in.
    std::string public_key_setting() const;
    // The key line alone.
    std::string public_key_line() const;
    // Gives this signer another key pair's id (to forge a key id match).
    void set_key_id(std::string_view eight_bytes);
    std::string key_id() const;

    enum class Form { Legacy, Prehashed };
    // The signature file's text.
    std::string sign(std::string_view message, Form form = Form::Prehashed,
                     std::string trusted_comment = "timestamp:1700000000\tfile:quorvalen\thashed") const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

}  // namespace quorvalen::testing
