#pragma once
#include <string_view>

namespace quorvalen {

// Event names and window labels reach the pages' dispatchers and the shell's maps: non-empty, and
// only alphanumeric characters, "-", "/", ":" and "_".
inline bool is_label_alphabet(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quorvalen
