/*
 * Decides what kind of host a piece of text is and returns its canonical spelling. Brackets mean
 * IPv6 and are handled first; the host of a non-special scheme is then only checked and
 * percent-encoded. Other text is percent-decoded and turned into an ASCII domain, and if its last
 * label looks like a number it has to be a valid IPv4 address. Addresses are parsed to numbers and
 * written out again, so different spellings of one address give the same string. The functions
 * share no state, and a failure at any stage travels up as nullopt.
 */
#include "support/url_host.hpp"

#include <unicode/uidna.h>

#include <memory>
#include <vector>

#include "support/ascii.hpp"
#include "support/percent_encoding.hpp"
#include "support/unicode.hpp"

namespace quorvalen {
namespace {

bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that passed is_ascii_hex_digit; others fall through to the last line and
// give a meaningless number.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Adds the remaining control characters and '%'. Domains are percent-decoded once before this
// check, so a '%' that is still there, as from "a%2525b", makes the host fail. In an opaque host
// '%' is allowed.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns one part more than there are dots, so the result is never empty and callers may use
// back(). "1.2." gives "1", "2" and "". The parts are views into the input and must not outlive
// it.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values above 2^32 only ever lead to failure, so the result saturates instead of overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix picks the radix: "0x10" is 16, "010" is 8 and "10" is 10. A bare "0x" leaves no
    // digits and counts as 0, while "08" fails because 8 is no octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // Below 2^40, one more digit cannot overflow 64 bits; from there on the value is held at
        // 2^40, above any limit in parse_ipv4. The loop still goes on, so a bad character late in
        // a long number is noticed.
        value = value >= saturated ? saturated : value * radix + digit;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Catches labels such as "09", which are all digits but no valid octal number. They must count
    // as numbers so that parse_ipv4 rejects the host instead of letting it pass as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Plain ASCII names need no more than lower-casing and skip ICU. A label starting with "xn--", in
// either case, claims to be punycode and has to go through ICU to be validated.
bool needs_idna(std::string_view domain) {
    for (const char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (const auto label : split_on_dots(domain)) {
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the ICU handle on every return path below.
    const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    // CheckHyphens and VerifyDnsLength are off for URLs; ICU always reports them, so they are masked.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(domain.size() * 4 + 64, '\0');
    // The first buffer size is a guess. If it is too small, ICU reports the length it needs and
    // the second attempt uses that, plus one for the terminator.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        // ICU functions do nothing when handed a status that already signals failure, so the
        // overflow from the first attempt must be cleared.
        status = U_ZERO_ERROR;
        const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                      out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        // Problems with the name itself are reported in info.errors while status can still be
        // success, so both have to be checked.
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    // Checked before encoding, on the raw text. Non-ASCII bytes are not in the forbidden set and
    // pass on to the encoder.
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return percent_encode(input, PercentEncodeSet::C0Control);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (needs_idna(domain)) {
        auto converted = uts46_to_ascii(domain);
        if (!converted) return std::nullopt;
        result = std::move(*converted);
    } else {
        result.reserve(domain.size());
        for (const char c : domain) result.push_back(ascii_lower(c));
    }
    // Mapping can remove everything: a name made of a lone soft hyphen ends up empty, and the
    // empty-label error is masked.
    if (result.empty()) return std::nullopt;
    // Has to run on the result, since mapping can create forbidden characters: U+2100 becomes
    // "a/c", whose slash would end the host.
    for (const char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    // An empty part in the middle, as in "1..2", fails as a number.
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all bytes the earlier ones leave over. With one part the limit is
    // 2^32, with two 2^24, with four 2^8.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Earlier numbers take the top bytes in order: "127.1" is 1 + (127 << 24), which is 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    // Index of the first piece after "::", once one has been seen. The "::" itself takes up one
    // zero piece, hence the increments before the assignment.
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            // The colon after a piece is consumed further down, so a colon here is the second of a
            // "::", and only one "::" is allowed.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then neither ':' nor the end and fails below.
        while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p, ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal number of an embedded IPv4
            // address, so they are read again. It needs two pieces, so it can start at index 6 at
            // the latest.
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        // A number that starts with 0 may have no further digit: "0" is accepted,
                        // "01" is not.
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: "1.2" becomes 0x0102. The index moves on
                // after the second and the fourth.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is an error. In "1::" another colon follows,
            // which the next round takes as the compression.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::2" compress is 2 and piece_index 3, so one swap takes the 2 from index 2 to
        // index 7.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index, --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starts at 1 so that a lone zero piece is not compressed. The strict comparison below keeps
    // the first of equally long runs: 1:0:0:2:0:0:3:4 becomes "1::2:0:0:3:4".
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::". At index 0 there is none, and both are written.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is always written: 0x00a0 gives "a0"
            // and 0 gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(digits[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;
    const std::string domain = decode_utf8_lossy(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        const auto address = parse_ipv4(*ascii_domain);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii_domain;
}

}  // namespace quorvalen
