#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvalen {

// Texts of the event and resource commands, and of the checks other plugins share with them.

// An event name the program itself sends; a page emitting it would forge the program's word.
inline std::string own_event_text(std::string_view event) {
    return "The event `" + std::string(event) + "` is sent by the program itself; pages may not emit it.";
}

// A resource id the caller does not hold.
inline std::string invalid_resource_text(std::uint32_t rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

inline constexpr std::string_view kEventNameAlphabetText =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

}  // namespace quorvalen
