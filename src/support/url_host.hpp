#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalen {

// The URL Standard's host parser. Returns the serialised host: a lower-case ASCII domain (IDNA
// names in punycode), a dotted IPv4 address, an IPv6 address in brackets, or, when `is_opaque`
// (hosts of non-special schemes), the percent-encoded opaque host. nullopt when the input is no host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// UTS 46 ToASCII with the URL Standard's options (no hyphen, STD3 or DNS length checks),
// followed by its forbidden-code-point check. nullopt on failure or an empty result.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain);

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

}  // namespace quorvalen
