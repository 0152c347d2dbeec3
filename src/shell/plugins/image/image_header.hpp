#pragma once
#include <cstdint>
#include <string_view>

#include "support/result.hpp"

namespace quorvalen {

enum class ImageFormat { Png, Ico };

// The largest image pages may hand the shell or read through it, per side: 4096 by 4096 RGBA
// pixels are 64 MiB.
inline constexpr std::uint32_t kMaxImageSide = 4096;

inline constexpr const char* kNotPngOrIcoText = "The image is neither a PNG nor an ICO file.";
std::string image_too_large_text();

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    // The RGBA bytes of the largest picture the headers claim: what decoding it may take.
    std::uint64_t largest_rgba_bytes = 0;
};

// The format of the bytes, once every size their headers claim (a PNG's, and each picture of an
// ICO file) is within kMaxImageSide: read from the headers alone, before any decoder allocates.
Result<ImageHeader> read_image_header(std::string_view bytes);
Result<ImageFormat> check_image_header(std::string_view bytes);

}  // namespace quorvalen
