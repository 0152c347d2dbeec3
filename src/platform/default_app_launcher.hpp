#pragma once
#include <string>

#include "support/result.hpp"

namespace quorvalen {

// Opens the URL in the desktop's default program for its scheme.
Status open_with_default_app(const std::string& url);

}  // namespace quorvalen
