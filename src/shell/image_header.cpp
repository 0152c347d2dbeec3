#include "shell/image_header.hpp"

#include <string>

namespace quorvalen {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr const char* kDamagedText = "The image file is damaged.";

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool within_bound(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxImageSide && height <= kMaxImageSide;
}

// The first chunk of a PNG is IHDR: width and height, big-endian, after the chunk's length and type.
Status check_png(std::string_view bytes) {
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return fail(kDamagedText);
    if (!within_bound(big_endian_32(bytes, 16), big_endian_32(bytes, 20))) return fail(image_too_large_text());
    return {};
}

// An ICO file: a 6-byte header, then 16 bytes per picture naming where its data lies; each picture
// is a PNG or a bitmap whose own header repeats its size (the height doubled, for the mask).
Status check_ico(std::string_view bytes) {
    const std::uint32_t count = little_endian(bytes, 4, 2);
    if (count == 0 || bytes.size() < 6 + std::size_t{16} * count) return fail(kDamagedText);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + std::size_t{16} * i;
        const std::uint32_t size = little_endian(bytes, entry + 8, 4);
        const std::uint32_t offset = little_endian(bytes, entry + 12, 4);
        if (offset > bytes.size() || size > bytes.size() - offset) return fail(kDamagedText);
        const auto picture = bytes.substr(offset, size);
        if (picture.starts_with(kPngSignature)) {
            if (auto checked = check_png(picture); !checked) return checked;
            continue;
        }
        if (picture.size() < 16 || little_endian(picture, 0, 4) < 12) return fail(kDamagedText);
        const auto width = static_cast<std::int32_t>(little_endian(picture, 4, 4));
        const auto height = static_cast<std::int32_t>(little_endian(picture, 8, 4));
        const auto magnitude = [](std::int32_t v) { return v < 0 ? -static_cast<std::int64_t>(v) : v; };
        if (!within_bound(magnitude(width), magnitude(height) / 2)) return fail(image_too_large_text());
    }
    return {};
}

}  // namespace

std::string image_too_large_text() {
    const auto side = std::to_string(kMaxImageSide);
    return "The image is larger than the " + side + " by " + side + " pixels an image may have.";
}

Result<ImageFormat> check_image_header(std::string_view bytes) {
    if (bytes.starts_with(kPngSignature)) {
        if (auto checked = check_png(bytes); !checked) return fail(checked.error());
        return ImageFormat::Png;
    }
    // Reserved 0, type 1 (an icon; 2 would be a cursor).
    if (bytes.size() >= 6 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4)) {
        if (auto checked = check_ico(bytes); !checked) return fail(checked.error());
        return ImageFormat::Ico;
    }
    return fail(kNotPngOrIcoText);
}

}  // namespace quorvalen
