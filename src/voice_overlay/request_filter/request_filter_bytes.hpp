#pragma once
#include <string_view>

namespace quorvalen {

// The overlay's request filter as built with the program: the shared object that the overlay's
// engine context loads into its web process. Empty in a build without the window shell.
std::string_view overlay_request_filter_bytes();

}  // namespace quorvalen
