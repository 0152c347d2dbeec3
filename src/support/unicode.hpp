#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalen {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Well-formed UTF-8 per RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `offset` and advances it; nullopt on malformed input.
std::optional<char32_t> next_code_point(std::string_view utf8, std::size_t& offset);

void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes as UTF-8 the way browsers do: every maximal ill-formed subsequence becomes one
// U+FFFD, so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_white_space(std::string_view utf8);

// Cuts valid UTF-8 text into consecutive pieces of at most `max_bytes` bytes (at least 4), each
// ending where a character ends, so that every piece is valid UTF-8 on its own. Empty text makes
// no piece.
std::vector<std::string_view> utf8_pieces(std::string_view utf8, std::size_t max_bytes);

}  // namespace quorvalen
