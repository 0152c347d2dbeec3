#pragma once
#include <cstddef>
#include <string_view>

namespace quorvalen {

// Checks for texts that a web page sends to be kept, keyed by or shown. Texts are judged, never
// rewritten: a caller stores an accepted text exactly as it came.

// True when the text is not blank after trimming White_Space, holds at most `max_characters`
// Unicode scalar values (surrounding white space counted), and carries no C0/C1 control
// character, no bidirectional embedding or override (U+202A..U+202E) and no isolate
// (U+2066..U+2069). Text that is not valid UTF-8 is refused.
bool is_safe_display_text(std::string_view text, std::size_t max_characters);

// True for 1 to `max_bytes` bytes, each an ASCII letter or digit, '-', '.', ':' or '_'.
bool is_valid_identifier(std::string_view text, std::size_t max_bytes);

}  // namespace quorvalen
