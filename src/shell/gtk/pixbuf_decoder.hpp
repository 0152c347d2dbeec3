#pragma once
#include "shell/image_plugin.hpp"

namespace quorvalen::gtk {

// Decodes PNG and ICO bytes with gdk-pixbuf's loader of that format alone; no display needed.
Result<RgbaImage> decode_with_pixbuf(std::string_view bytes, ImageFormat format);

}  // namespace quorvalen::gtk
