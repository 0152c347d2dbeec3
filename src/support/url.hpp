#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalen {

// A URL as the URL Standard's parser leaves it. Every component is stored in serialised form.
struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // Serialised host: a domain, a dotted IPv4 address, "[...]" for IPv6, or an opaque host
    // (which may be empty). nullopt when the URL has no host at all.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // never the scheme's default port
    // The serialised path ("/a/b", "" when a non-special URL has none) or, for URLs such as
    // "mailto:x", the opaque path.
    std::string path;
    bool has_opaque_path = false;
    std::optional<std::string> query;     // without "?"; empty is not the same as absent
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;
    // The port, or the scheme's default port when none is given.
    std::optional<std::uint16_t> effective_port() const;

    std::string href() const;
    std::string origin() const;  // "null" for opaque origins

    // The components as the URL interface of browsers presents them.
    std::string protocol() const;   // scheme + ":"
    std::string host_and_port() const;  // hostname, plus ":" and the port when there is one
    std::string hostname() const;   // empty when there is no host
    std::string port_text() const;  // empty when there is no port
    std::string search() const;     // "" when the query is absent or empty, else "?" + query
    std::string hash() const;       // "" when the fragment is absent or empty, else "#" + fragment

    bool operator==(const Url&) const = default;
};

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme);

bool is_special_scheme(std::string_view scheme);

// Parses an absolute URL (no base URL). nullopt when the URL Standard's parser returns failure.
std::optional<Url> parse_url(std::string_view input);

// Replaces the host with `host`, parsed by the host parser as the URL's scheme requires. Fails
// (leaving the URL unchanged) for a URL with an opaque path, for an empty host of a special
// scheme, and for text that is no valid host.
bool set_url_host(Url& url, std::string_view host);

}  // namespace quorvalen
