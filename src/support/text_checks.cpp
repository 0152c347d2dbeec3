/*
 * Judges texts without changing them: display text is decoded code point by code point,
 * identifiers are checked byte by byte.
 */
#include "support/text_checks.hpp"

#include "support/unicode.hpp"

namespace quorvalen {
namespace {

bool is_forbidden_in_display_text(char32_t c) {
    // Tab, line feed and U+0085 are refused here although they count as white space.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_identifier_byte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

}  // namespace

bool is_safe_display_text(std::string_view text, std::size_t max_characters) {
    // One pass: a text is blank after trimming exactly when every character is White_Space.
    std::size_t characters = 0;
    bool has_content = false;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto c = next_code_point(text, offset);
        // The offset is inside the text, so no value means malformed UTF-8.
        if (!c || is_forbidden_in_display_text(*c)) return false;
        if (++characters > max_characters) return false;
        if (!is_unicode_white_space(*c)) has_content = true;
    }
    return has_content;
}

bool is_valid_identifier(std::string_view text, std::size_t max_bytes) {
    if (text.empty() || text.size() > max_bytes) return false;
    for (const char c : text) {
        // Bytes from 0x80 up match no range, whether char is signed or not.
        if (!is_identifier_byte(c)) return false;
    }
    return true;
}

}  // namespace quorvalen
