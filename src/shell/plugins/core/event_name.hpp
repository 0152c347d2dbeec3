#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/label_alphabet.hpp"
#include "shell/plugins/core/core_texts.hpp"

namespace quorvalen {

// What is wrong with an event name a page gives (to listen, emit, or as the handler its menus,
// shortcuts and notifications deliver under), as the cause of its invalid-argument text; none for
// a good one. The length first: a name past it is never read through.
inline std::optional<std::string> event_name_fault(std::string_view name) {
    if (name.size() > kMaxEventNameBytes) return event_name_too_long_text(kMaxEventNameBytes);
    if (!is_label_alphabet(name)) return std::string(kEventNameAlphabetText);
    return std::nullopt;
}

}  // namespace quorvalen
