#pragma once
#include <span>

#include "support/result.hpp"

namespace quorvalen {

// Fills `into` from the kernel's random source. The error is the system error text.
Status fill_random_bytes(std::span<unsigned char> into);

}  // namespace quorvalen
