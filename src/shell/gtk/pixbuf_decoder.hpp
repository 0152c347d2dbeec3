#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/plugins/image/image_plugin.hpp"

namespace quorvalen::gtk {

// Decodes PNG and ICO bytes with gdk-pixbuf's loader of that format alone; no display needed.
Result<RgbaImage> decode_with_pixbuf(std::string_view bytes, ImageFormat format);

// A pixbuf of rows of RGBA pixels (a copy); null when the bytes do not fill width by height.
GdkPixbuf* pixbuf_from_rgba(std::string_view rgba, std::uint32_t width, std::uint32_t height);

}  // namespace quorvalen::gtk
