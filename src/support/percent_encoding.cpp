#include "support/percent_encoding.hpp"

#include <string_view>

namespace quorvalen {
namespace {

bool contains(std::string_view characters, unsigned char byte) {
    return characters.find(static_cast<char>(byte)) != std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool in_percent_encode_set(unsigned char b, PercentEncodeSet set) {
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
        case PercentEncodeSet::C0Control:
            return false;
        case PercentEncodeSet::Fragment:
            return contains(" \"<>`", b);
        case PercentEncodeSet::Query:
            return contains(" \"#<>", b);
        case PercentEncodeSet::SpecialQuery:
            return contains(" \"#<>'", b);
        case PercentEncodeSet::Path:
            return contains(" \"#<>?`{}", b);
        case PercentEncodeSet::Userinfo:
            return contains(" \"#<>?`{}/:;=@[\\]^|", b);
        case PercentEncodeSet::Component:
            return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,", b);
        case PercentEncodeSet::FormUrlencoded:
            return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~", b);
    }
    return true;
}

void append_percent_encoded(std::string& out, std::string_view bytes, PercentEncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (in_percent_encode_set(b, set)) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_encode(std::string_view bytes, PercentEncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    append_percent_encoded(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hex_value(bytes[i + 1]) >= 0 &&
            hex_value(bytes[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2])));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

}  // namespace quorvalen
