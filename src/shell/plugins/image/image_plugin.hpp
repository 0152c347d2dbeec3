#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/plugins/image/image_header.hpp"
#include "shell/shell_builder.hpp"

namespace quorvalen {

// An image as pages hold it: rows top to bottom, 4 bytes (R, G, B, A) per pixel, no padding.
struct RgbaImage {
    std::string rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes PNG or ICO bytes whose headers check_image_header has passed.
using ImageDecoder = std::function<Result<RgbaImage>(std::string_view bytes, ImageFormat format)>;

// The largest image file from_path reads.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{32} << 20;

class Shell;

// The image the window's page holds as resource `rid`; null when there is none.
std::shared_ptr<const RgbaImage> image_resource(Shell& app, std::string_view window, std::uint32_t rid);

// "plugin:image|<command>": new (RGBA bytes), from_bytes (PNG or ICO file bytes), from_path (such a
// file inside a folder resolve_directory gives), each answering the id of an image resource that
// "plugin:resources|close" frees, and that ends with the page; rgba (its bytes) and size ({width,
// height}) of one of the caller window's. Every command runs as a task, off the UI thread; the
// page's images keep within the bounds of page_images.hpp.
ShellPlugin image_plugin(ImageDecoder decoder);

}  // namespace quorvalen
