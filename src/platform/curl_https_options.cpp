/*
 * Puts one fixed set of transport options on a libcurl easy handle, builds the list of host routes
 * those options can carry, and reads the number out of a response's status line.
 */
#include "platform/curl_https_options.hpp"

#include <charconv>

namespace quorvalen {

bool set_secure_https_options(CURL* e, const std::filesystem::path& ca_file, curl_slist* connect_to) {
    bool ok = true;
    // Once an option is refused, `ok` stays false and the short circuit skips the remaining ones.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");  // also ignores the proxy environment variables
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) set(CURLOPT_CAINFO, ca_file.c_str());
    // libcurl keeps only the pointer, so the list must outlive the handle's transfers.
    if (connect_to) set(CURLOPT_CONNECT_TO, connect_to);
    set(CURLOPT_NOSIGNAL, 1L);
    return ok;
}

bool append_loopback_routes(curl_slist*& list, const std::map<std::string, std::uint16_t>& loopback_ports,
                            const std::string& port) {
    for (const auto& [host, loopback] : loopback_ports) {
        const std::string line = host + ":" + port + ":127.0.0.1:" + std::to_string(loopback);
        // A failed append returns null and leaves the old list whole, so `list` still owns every
        // earlier line.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (!grown) return false;
        list = grown;
    }
    return true;
}

std::uint32_t status_of_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    std::uint32_t status = 0;
    // Parsing stops at the first non-digit; without digits `status` stays 0.
    std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    return status;
}

}  // namespace quorvalen
