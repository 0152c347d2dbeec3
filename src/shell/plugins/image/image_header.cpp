/*
 * Reads the sizes a PNG or ICO file claims and refuses any side above kMaxImageSide, without
 * decoding pixels. read_image_header picks the format from the leading bytes and hands over to
 * check_png or check_ico. Either one returns the RGBA bytes of the largest picture, which a caller
 * can count before a decoder allocates. PNGs inside an ICO go through check_png as well, so they
 * meet the same bound.
 */
#include "shell/plugins/image/image_header.hpp"

#include <algorithm>
#include <string>

namespace quorvalen {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr const char* kDamagedText = "The image file is damaged.";

// The caller must make sure that four bytes lie at `at`. The bytes 00 00 01 00 give 256.
std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Goes from the last byte down, so that the first ends up lowest: 10 00 in hexadecimal gives
    // 16.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool within_bound(std::uint64_t width, std::uint64_t height) {
    return width <= kMaxImageSide && height <= kMaxImageSide;
}

// The first chunk of a PNG is IHDR: width and height, big-endian, after the chunk's length and type.
Result<std::uint64_t> check_png(std::string_view bytes) {
    // 24 bytes cover the signature (8), the chunk's length and type (8) and both sizes (8), so the
    // reads below stay inside.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return fail(kDamagedText);
    const std::uint64_t width = big_endian_32(bytes, 16);
    const std::uint64_t height = big_endian_32(bytes, 20);
    if (!within_bound(width, height)) return fail(image_too_large_text());
    // The bound comes first, so this is at most 4096 * 4096 * 4 = 67108864 and cannot overflow.
    return width * height * 4;
}

// An ICO file: a 6-byte header, then 16 bytes per picture naming where its data lies; each picture
// is a PNG or a bitmap whose own header repeats its size (the height doubled, for the mask).
Result<std::uint64_t> check_ico(std::string_view bytes) {
    std::uint64_t largest = 0;
    const std::uint32_t count = little_endian(bytes, 4, 2);
    // Two pictures need 6 + 32 = 38 bytes; with fewer, the entry reads below would run past the
    // end.
    if (count == 0 || bytes.size() < 6 + std::size_t{16} * count) return fail(kDamagedText);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + std::size_t{16} * i;
        const std::uint32_t size = little_endian(bytes, entry + 8, 4);
        const std::uint32_t offset = little_endian(bytes, entry + 12, 4);
        // Subtracting after the offset check leaves no sum that could wrap. In a file of 100
        // bytes, offset 90 allows a size of 10 at most.
        if (offset > bytes.size() || size > bytes.size() - offset) return fail(kDamagedText);
        const auto picture = bytes.substr(offset, size);
        if (picture.starts_with(kPngSignature)) {
            auto checked = check_png(picture);
            if (!checked) return checked;
            largest = std::max(largest, *checked);
            continue;
        }
        if (picture.size() < 16 || little_endian(picture, 0, 4) < 12) return fail(kDamagedText);
        const auto width = static_cast<std::int32_t>(little_endian(picture, 4, 4));
        const auto height = static_cast<std::int32_t>(little_endian(picture, 8, 4));
        // Widened before negating, because the lowest 32-bit value has no positive counterpart in
        // 32 bits. A height of -64 counts as 64, which is 32 rows of picture.
        const auto magnitude = [](std::int32_t v) { return v < 0 ? -static_cast<std::int64_t>(v) : v; };
        if (!within_bound(magnitude(width), magnitude(height) / 2)) return fail(image_too_large_text());
        largest = std::max(largest, static_cast<std::uint64_t>(magnitude(width) * (magnitude(height) / 2) * 4));
    }
    return largest;
}

}  // namespace

std::string image_too_large_text() {
    const auto side = std::to_string(kMaxImageSide);
    return "The image is larger than the " + side + " by " + side + " pixels an image may have.";
}

Result<ImageHeader> read_image_header(std::string_view bytes) {
    if (bytes.starts_with(kPngSignature)) {
        auto checked = check_png(bytes);
        if (!checked) return fail(checked.error());
        return ImageHeader{ImageFormat::Png, *checked};
    }
    // Reserved 0, type 1 (an icon; 2 would be a cursor).
    if (bytes.size() >= 6 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4)) {
        auto checked = check_ico(bytes);
        if (!checked) return fail(checked.error());
        return ImageHeader{ImageFormat::Ico, *checked};
    }
    // Empty input and files too short for either signature end here too.
    return fail(kNotPngOrIcoText);
}

Result<ImageFormat> check_image_header(std::string_view bytes) {
    auto header = read_image_header(bytes);
    if (!header) return fail(header.error());
    return header->format;
}

}  // namespace quorvalen
