#include "support/semantic_version.hpp"

#include <charconv>

namespace quorvalen {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        if (part.empty()) return false;
        for (const char c : part) {
            if (!is_identifier_char(c)) return false;
        }
        if (numeric_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

Result<std::uint64_t> number(std::string_view part, std::string_view whole) {
    std::uint64_t value = 0;
    const auto* end = part.data() + part.size();
    if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return fail("Invalid semantic version: " + std::string(whole));
    const auto [stop, error] = std::from_chars(part.data(), end, value);
    if (error != std::errc() || stop != end) {
        return fail("Invalid semantic version: " + std::string(whole));
    }
    return value;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    const std::string_view whole = text;
    SemanticVersion version;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return fail("Invalid semantic version: " + std::string(whole));
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return fail("Invalid semantic version: " + std::string(whole));
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail("Invalid semantic version: " + std::string(whole));
        auto value = number(text.substr(0, dot), whole);
        if (!value) return fail(value.error());
        *fields[i] = *value;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

}  // namespace quorvalen
