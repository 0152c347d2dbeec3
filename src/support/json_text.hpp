#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// Appends `text` as a JSON string literal: quote, backslash and U+0000..U+001F escaped (the short
// forms \b \f \n \r \t where they exist, \u00xx otherwise); every other byte is copied, so UTF-8
// stays UTF-8. For hand-written writers whose output bytes are fixed.
void append_json_string(std::string& out, std::string_view text);

}  // namespace quorvalen
