#include "native_media_cache/media_url.hpp"

#include <algorithm>

#include "support/form_urlencoded.hpp"
#include "support/url.hpp"

namespace quorvalen {
namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Parameters that change per request (signatures, cache busters) but not the media file.
bool is_volatile_parameter(const std::string& name) { return name == "mt" || name == "token" || name == "icp"; }

std::optional<std::string> canonical_query(const std::optional<std::string>& query) {
    if (!query) return std::nullopt;
    auto pairs = parse_form_urlencoded(*query);
    std::erase_if(pairs, [](const FormPair& pair) { return is_volatile_parameter(pair.first); });
    if (pairs.empty()) return std::nullopt;
    // std::string compares as unsigned bytes, a proper prefix first.
    std::stable_sort(pairs.begin(), pairs.end());
    return serialize_form_urlencoded(pairs);
}

}  // namespace

Result<std::string> canonical_media_url(std::string_view media_url, const MediaHosts& hosts) {
    auto url = parse_url(media_url);
    if (!url) return fail("Invalid native media cache URL.");
    if (url->scheme != "https") return fail("Only HTTPS media URLs can be cached.");
    const std::string host = ascii_lower(url->host.value_or(std::string()));
    if (host.empty() || std::find(hosts.allowed_hosts.begin(), hosts.allowed_hosts.end(), host) == hosts.allowed_hosts.end()) {
        return fail("Media URL host is not allowed.");
    }
    if (!set_url_host(*url, hosts.download_host)) return fail("Could not normalize media host.");
    url->port.reset();
    url->fragment.reset();
    url->username.clear();
    url->password.clear();
    url->query = canonical_query(url->query);
    return url->href();
}

}  // namespace quorvalen
