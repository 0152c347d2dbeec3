#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvalen::testing {

// A certificate authority made at test time, and server certificates it signs. Keys are P-256
// and live only in memory and in the test's own temporary folder.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(std::string common_name = "Quorvalen Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    std::string certificate_pem() const;
    // Writes the CA certificate to `file` (for a client's CA file setting).
    void write_certificate(const std::filesystem::path& file) const;

    struct Issued {
        std::string certificate_pem;
        std::string private_key_pem;
    };
    // A server certificate for the given DNS names.
    Issued issue_server_certificate(const std::vector<std::string>& dns_names) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

}  // namespace quorvalen::testing
