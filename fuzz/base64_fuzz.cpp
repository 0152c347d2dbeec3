// Base64: what decodes encodes back to the very same text (one spelling per byte string), and any
// bytes come back from their encoding.
#include "fuzz_input.hpp"
#include "support/base64.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (const auto bytes = decode_base64(text)) require(encode_base64(*bytes) == text);
    const auto back = decode_base64(encode_base64(text));
    require(back && *back == text);
    return 0;
}
