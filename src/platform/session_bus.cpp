#include "platform/session_bus.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

namespace quorvalen {

std::string session_bus_address() {
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (given != nullptr && *given != '\0') return given;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = "unix:path=" + std::string(escaped);
    g_free(escaped);
    return address;
}

}  // namespace quorvalen
