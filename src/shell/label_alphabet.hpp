#pragma once
#include <cstddef>
#include <string_view>

namespace quorvalen {

// The longest event name a page may listen to, emit or name as a handler. The program's own names
// have at most 29 bytes ("game-activity:native-snapshot"), the names its page scripts make
// ("global-shortcut-<n>", "updater-progress-<id>-<n>", "notification-<event>-<n>") fewer than 64;
// window labels have the same bound.
inline constexpr std::size_t kMaxEventNameBytes = 128;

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
