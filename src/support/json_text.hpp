#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorvalen {

// Appends `text` as a JSON string literal: quote, backslash and U+0000..U+001F escaped (the short
// forms \b \f \n \r \t where they exist, \u00xx otherwise); every other byte is copied, so UTF-8
// stays UTF-8. For hand-written writers whose output bytes are fixed.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` as a JSON string literal, or null when there is none.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

void append_json_bool(std::string& out, bool value);

// Appends `items` as a JSON array, each item written by `write(out, item)`.
template <class Items, class Write>
void append_json_array(std::string& out, const Items& items, Write write) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        write(out, item);
    }
    out.push_back(']');
}

}  // namespace quorvalen
