#pragma once
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

// Standard Base64 (RFC 4648, alphabet with + and /), padding required, nothing else allowed:
// no white space, no characters after the padding, no stray bits in the last group.
Result<std::string> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace quorvalen
