/*
 * Appends JSON strings, nulls and booleans to the end of a caller's buffer, leaving separators and
 * nesting to the caller.
 */
#include "support/json_text.hpp"

namespace quorvalen {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the
        // control-character test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    // Non-ASCII bytes are copied unchecked, so the output is valid UTF-8 only if
                    // the text is.
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace quorvalen
