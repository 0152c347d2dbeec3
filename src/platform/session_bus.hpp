#pragma once
#include <string>

namespace quorvalen {

// The session bus the desktop runs, found without starting one (as GLib would through dbus-launch
// when nothing is set): the address the session gives, or the per-user socket. Empty when neither
// is there.
std::string session_bus_address();

}  // namespace quorvalen
