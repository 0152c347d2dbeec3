/*
 * Decodes, encodes, trims and cuts UTF-8 held in plain byte strings. The strict path rests on
 * next_code_point, which validation and trimming call in a loop with a shared offset. The lossy
 * decoder keeps its own state instead, because it must know where a broken sequence ends, and
 * writes its output through append_utf8.
 */
#include "support/unicode.hpp"

#include <algorithm>

namespace quorvalen {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The offset moves only on success, so after a failure it still points at the bad sequence. The
// end of the text also gives nullopt, so callers test the offset first to tell the two apart.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& offset) {
    if (offset >= s.size()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(offset);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (offset + length > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char continuation = byte(offset + i);
        if ((continuation & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (continuation & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    offset += length;
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (!next_code_point(bytes, offset)) return false;
    }
    return true;
}

// Does not check its argument: a surrogate or a value above U+10FFFF would come out as ill-formed
// bytes. U+FFFD becomes EF BF BD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the second byte
    // alone, which rules out overlongs, surrogates and values above U+10FFFF before they are
    // built.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1, code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2, code_point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3, code_point = b & 0x07;
            } else {
                append_utf8(out, 0xFFFD);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it may start the next sequence.
            needed = seen = 0, code_point = 0, lower = 0x80, upper = 0xBF;
            // E2 82 41 gives one U+FFFD and then "A". ED A0 80 gives three, as A0 and 80 are each
            // looked at again as a lead byte and fail.
            append_utf8(out, 0xFFFD);
            continue;
        }
        ++i;
        lower = 0x80, upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            append_utf8(out, code_point);
            needed = seen = 0, code_point = 0;
        }
    }
    // Input that stops inside a sequence still yields one replacement for the part seen.
    if (needed != 0) append_utf8(out, 0xFFFD);
    return out;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        const auto c = next_code_point(s, next);
        if (!c || !is_unicode_white_space(*c)) break;
        begin = next;
    }
    std::size_t end = begin;
    // End of the last character that is not white space, found by scanning forward: for " a b " it
    // moves to 2, then 4, and the result is "a b". From a malformed sequence on, everything is
    // kept.
    std::size_t content_end = begin;
    while (end < s.size()) {
        const auto c = next_code_point(s, end);
        if (!c) {
            content_end = s.size();
            break;
        }
        if (!is_unicode_white_space(*c)) content_end = end;
    }
    return s.substr(begin, content_end - begin);
}

std::vector<std::string_view> utf8_pieces(std::string_view utf8, std::size_t max_bytes) {
    std::vector<std::string_view> pieces;
    // Below four bytes a single character might not fit, so even non-empty text gives no pieces.
    // The pieces are views into the input, which must outlive them.
    if (max_bytes < 4) return pieces;
    pieces.reserve(utf8.size() / max_bytes + 1);
    while (!utf8.empty()) {
        std::size_t end = std::min(max_bytes, utf8.size());
        // Back off continuation bytes (10xxxxxx): at most three, since a character has at most four
        // (so that text that is not valid still makes progress).
        const std::size_t full = end;
        while (end < utf8.size() && full - end < 3 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        pieces.push_back(utf8.substr(0, end));
        utf8.remove_prefix(end);
    }
    return pieces;
}

}  // namespace quorvalen
