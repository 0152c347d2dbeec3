#pragma once
#include "fakes/test_certificates.hpp"
#include "fakes/tls_test_server.hpp"
#include "platform/http_request.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::testing {

// A CA made for this test, a server certificate for both application hosts, and client settings
// that send the shipped host names to a server on 127.0.0.1 and trust only this CA.
struct LoopbackHttps {
    TempDir dir;
    TestCertificateAuthority ca;
    HttpClientSettings base = deployment_http_settings();
    TestCertificateAuthority::Issued identity = ca.issue_server_certificate({base.iran_host, base.global_host});

    LoopbackHttps() {
        base.ca_file = dir.path() / "ca.pem";
        ca.write_certificate(base.ca_file);
    }

    HttpClientSettings settings_for(std::uint16_t port, const TransferTimeLimits& limits = {}) const {
        HttpClientSettings settings = base;
        settings.loopback_ports = {{settings.iran_host, port}, {settings.global_host, port}};
        settings.limits = limits;
        return settings;
    }
};

}  // namespace quorvalen::testing
