#pragma once
#include <cstddef>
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
inline std::string event_name_too_long_text(std::size_t max_bytes) {
    return "Event name must be at most " + std::to_string(max_bytes) + " characters long.";
}
inline std::string page_listeners_text(std::size_t max_listeners) {
    return "A page may listen with at most " + std::to_string(max_listeners) +
           " listeners at once; stop listening where it no longer needs to.";
}
inline std::string event_payload_too_large_text(std::size_t max_bytes) {
    return "An event's payload may have at most " + std::to_string(max_bytes >> 20) +
           " MiB as JSON text; this one has more.";
}

}  // namespace quorvalen
