#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quorvalen::testing {

// Standard base64 with padding, for building avatar data URLs in tests.
inline std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = bytes[i] << 16;
        if (n > 1) bits |= bytes[i + 1] << 8;
        if (n > 2) bits |= bytes[i + 2];
        out.push_back(kAlphabet[(bits >> 18) & 63]);
        out.push_back(kAlphabet[(bits >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(bits >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[bits & 63] : '=');
    }
    return out;
}

inline const std::vector<std::uint8_t> kPngHead = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};

inline std::string png_data_url() { return "data:image/png;base64," + base64(kPngHead); }

}  // namespace quorvalen::testing
