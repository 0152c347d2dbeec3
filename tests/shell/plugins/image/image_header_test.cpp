/*
 * Builds small PNG and ICO headers byte by byte and checks what check_image_header answers: a
 * format, or the text of a refusal. The integer helpers feed the two header builders, and those
 * feed one table of cases. No case carries pixel data that could be decoded, so a size is judged
 * from header fields alone. The table covers the 4096 bound on both sides, cut-off files and other
 * formats.
 */
#include <gtest/gtest.h>

#include "shell/plugins/image/image_header.hpp"

namespace quorvalen {
namespace {

// Most significant byte first, as PNG stores integers; each cast keeps the low eight bits, so 13
// becomes 0, 0, 0, 13.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le(std::uint32_t v, int size) {
    std::string out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// The signature and an IHDR chunk; no pixel data is needed to read the size.
std::string png_header(std::uint32_t width, std::uint32_t height) {
    // Strings with zero bytes need an explicit length, or they would end at the first zero. The
    // whole is 33 bytes, the size the nested PNG case declares.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

// An icon of one bitmap picture whose own header claims width by height (doubled for the mask).
std::string ico_with_bitmap(std::int32_t width, std::int32_t height) {
    std::string picture = le(40, 4) + le(static_cast<std::uint32_t>(width), 4) +
                          le(static_cast<std::uint32_t>(height * 2), 4) + le(1, 2) + le(32, 2) + std::string(24, '\0');
    // The directory takes 4 + 2 + 8 + 4 + 4 = 22 bytes, so the picture starts at offset 22.
    return std::string("\0\0\1\0", 4) + le(1, 2) + std::string(8, '\0') + le(picture.size(), 4) + le(22, 4) + picture;
}

TEST(ImageHeader, SizesBeyondTheBoundAreRefusedFromTheHeadersAlone) {
    const struct {
        std::string name;
        std::string bytes;
        Result<ImageFormat> expected;
    } cases[] = {
        {"png at the bound", png_header(4096, 4096), ImageFormat::Png},
        {"png bomb", png_header(65535, 65535), fail(image_too_large_text())},
        {"png one too wide", png_header(4097, 1), fail(image_too_large_text())},
        {"png without IHDR", png_header(1, 1).substr(0, 20), fail("The image file is damaged.")},
        {"ico", ico_with_bitmap(256, 256), ImageFormat::Ico},
        {"ico bomb", ico_with_bitmap(65535, 16), fail(image_too_large_text())},
        {"ico bottom-up bomb", ico_with_bitmap(16, -40000), fail(image_too_large_text())},
        {"ico with a png bomb inside",
         std::string("\0\0\1\0", 4) + le(1, 2) + std::string(8, '\0') + le(33, 4) + le(22, 4) + png_header(9000, 9000),
         fail(image_too_large_text())},
        {"ico picture past the end", ico_with_bitmap(16, 16).substr(0, 40), fail("The image file is damaged.")},
        {"ico without pictures", std::string("\0\0\1\0\0\0", 6), fail("The image file is damaged.")},
        {"cursor", std::string("\0\0\2\0\1\0", 6), fail(kNotPngOrIcoText)},
        {"jpeg", std::string("\xff\xd8\xff\xe0", 4), fail(kNotPngOrIcoText)},
        {"svg", "<svg xmlns='http://www.w3.org/2000/svg' width='99999' height='99999'/>", fail(kNotPngOrIcoText)},
        {"empty", "", fail(kNotPngOrIcoText)},
    };
    for (const auto& c : cases) EXPECT_EQ(check_image_header(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvalen
