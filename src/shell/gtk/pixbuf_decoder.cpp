#include "shell/gtk/pixbuf_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace quorvalen::gtk {
namespace {

struct UnrefObject {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, UnrefObject>;

std::string error_text(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return "The image could not be decoded: " + text;
}

// The size the format loader found, against the bound the headers were already checked for: a
// picture whose data claims more than its header is refused however it was read.
void note_size(GdkPixbufLoader*, gint width, gint height, gpointer refused) {
    if (width > static_cast<gint>(kMaxImageSide) || height > static_cast<gint>(kMaxImageSide)) {
        *static_cast<bool*>(refused) = true;
    }
}

}  // namespace

Result<RgbaImage> decode_with_pixbuf(std::string_view bytes, ImageFormat format) {
    GError* error = nullptr;
    Owned<GdkPixbufLoader> loader(
        gdk_pixbuf_loader_new_with_type(format == ImageFormat::Png ? "png" : "ico", &error));
    if (!loader) return fail(error_text(error, "no loader for the format"));
    bool refused = false;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(note_size), &refused);
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &error);
    if (!written) {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return fail(refused ? image_too_large_text() : error_text(error, "unreadable data"));
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
        return fail(refused ? image_too_large_text() : error_text(error, "unreadable data"));
    }
    if (refused) return fail(image_too_large_text());
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (decoded == nullptr) return fail(error_text(nullptr, "no picture in the file"));
    Owned<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
        return fail(error_text(nullptr, "unexpected pixel layout"));
    }
    const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
    const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    RgbaImage image{std::string(), width, height};
    const std::size_t row = std::size_t{width} * 4;
    image.rgba.reserve(row * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        image.rgba.append(reinterpret_cast<const char*>(pixels + stride * y), row);
    }
    return image;
}

GdkPixbuf* pixbuf_from_rgba(std::string_view rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                                  static_cast<int>(height), static_cast<int>(width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace quorvalen::gtk
