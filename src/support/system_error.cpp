#include "support/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace quorvalen {

std::string system_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

bool is_permission_refusal_text(std::string_view text) {
    for (const int refusal : {EACCES, EPERM, EROFS}) {
        if (text == system_error_text(refusal)) return true;
    }
    return false;
}

}  // namespace quorvalen
