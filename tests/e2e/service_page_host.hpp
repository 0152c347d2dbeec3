#pragma once
#include <filesystem>
#include <string>

#include "connect_relay.hpp"
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"

namespace quorvalen::e2e {

// A service host for a run of the program: a loopback HTTPS server that answers every request
// with a plain page, reached through a CONNECT relay under the host's name, so every byte stays on
// the machine.
class ServicePageHost {
public:
    explicit ServicePageHost(std::string host);

    bool ready() const { return relay_.port() > 0; }
    // Writes test settings below `home` that send the program's web view through the relay, make
    // it trust the server's certificate and run `page_script` in every page; their path.
    std::filesystem::path write_settings(const std::filesystem::path& home, const std::string& page_script) const;

private:
    std::string host_;
    testing::TestCertificateAuthority authority_;
    testing::TestCertificateAuthority::Issued identity_;
    std::string page_response_;
    testing::TlsTestServer service_;
    ConnectRelay relay_;
};

}  // namespace quorvalen::e2e
