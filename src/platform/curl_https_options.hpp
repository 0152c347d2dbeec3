#pragma once
// Shared by the platform's libcurl users; not part of the platform's interface.
#include <curl/curl.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quorvalen {

// The transport rules of every request the program sends: https only, TLS 1.2, certificate and
// host verification on, no redirects, no proxy (nor its environment variables), HTTP/1.1, and
// `connect_to` (when not null) to send host names to loopback ports. False when libcurl refused
// an option.
bool set_secure_https_options(CURL* easy, const std::filesystem::path& ca_file, curl_slist* connect_to);

// CURLOPT_CONNECT_TO lines "host:port:127.0.0.1:loopback" for each entry; an empty `port`
// matches any port. False when the list could not be built; `list` then holds what was built.
bool append_loopback_routes(curl_slist*& list, const std::map<std::string, std::uint16_t>& loopback_ports,
                            const std::string& port);

// The status code of a response's status line ("HTTP/1.1 200 OK" -> 200); 0 when it has none.
std::uint32_t status_of_line(std::string_view line);

}  // namespace quorvalen
