#include "service_page_host.hpp"

#include <fstream>

#include "support/strict_json.hpp"

namespace quorvalen::e2e {

ServicePageHost::ServicePageHost(std::string host)
    : host_(std::move(host)),
      identity_(authority_.issue_server_certificate({host_})),
      page_response_(testing::http_response(200, "<!doctype html><title>service</title><p>service page</p>",
                                            "Content-Type: text/html\r\n")),
      service_(identity_,
               [this](testing::TestConnection& connection) {
                   while (connection.read_request()) {
                       if (!connection.send(page_response_)) return;
                   }
               }),
      relay_({{host_ + ":443", service_.port()}}) {}

std::filesystem::path ServicePageHost::write_settings(const std::filesystem::path& home,
                                                      const std::string& page_script) const {
    const auto certificate_file = home / "service-certificate.pem";
    std::ofstream(certificate_file) << identity_.certificate_pem;
    const auto settings_path = home / "test-settings.json";
    std::ofstream(settings_path) << Json{{"pageScript", page_script},
                                         {"webViewProxy", relay_.url()},
                                         {"webViewCertificates", {{host_, certificate_file.string()}}}}
                                        .dump();
    return settings_path;
}

}  // namespace quorvalen::e2e
