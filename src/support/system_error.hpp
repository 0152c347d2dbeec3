#pragma once
#include <string>

namespace quorvalen {

// "<strerror text> (os error N)", the form in which system failures reach the page.
std::string system_error_text(int error_number);

// The same for the current errno.
std::string last_system_error_text();

}  // namespace quorvalen
