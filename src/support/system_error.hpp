#pragma once
#include <string>
#include <string_view>

namespace quorvalen {

// "<strerror text> (os error N)", the form in which system failures reach the page.
std::string system_error_text(int error_number);

// The same for the current errno.
std::string last_system_error_text();

// Whether a text of system_error_text says the file system refused for want of permission
// (EACCES, EPERM, or a file system mounted read-only).
bool is_permission_refusal_text(std::string_view text);

}  // namespace quorvalen
