#include "shell/plugins/image/image_plugin.hpp"

#include <memory>

#include "shell/command_task.hpp"
#include "shell/ipc/command_args.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/core/resource_table.hpp"
#include "shell/plugins/image/page_images.hpp"
#include "shell/plugins/path/page_folders.hpp"
#include "support/beneath_file.hpp"

namespace quorvalen {
namespace {

constexpr const char* kOutsideFoldersText = "The image path is outside the folders pages may read.";

// Its bytes stay counted against the page that made it for as long as anything holds it.
class ImageResource final : public Resource {
public:
    ImageResource(RgbaImage held, ImageBytes counted) : image(std::move(held)), bytes(std::move(counted)) {}
    const RgbaImage image;
    const ImageBytes bytes;
};

// The page's bytes for an image of `size` bytes, before any of it is made, counted on the image
// claimed at dispatch: a page that ends after that point takes the image's end with it.
Result<ImageBytes> reserve(Result<ImageBytes>& claimed, std::uint64_t size) {
    if (!claimed) return fail(claimed.error());
    // Taken out of the claim, so that a refusal gives the count back before the page hears of it.
    ImageBytes counted = std::move(*claimed);
    if (auto fits = counted.resize(static_cast<std::size_t>(size)); !fits) return fail(fits.error());
    return counted;
}

// A byte array as pages send it: a JSON array of integers 0 to 255.
Result<std::string> byte_array(const CommandArgs& args, std::string_view key, std::size_t max_size) {
    auto value = args.member(key);
    if (!value) return fail(value.error());
    const Json& array = **value;
    if (!array.is_array()) return fail(args.invalid(key, type_mismatch_text(array, "a sequence")));
    if (array.size() > max_size) return fail(image_too_large_text());
    std::string bytes;
    bytes.reserve(array.size());
    for (const auto& item : array) {
        const auto number = json_u64(item);
        if (!number || *number > 255) return fail(args.invalid(key, "expected a sequence of bytes (0 to 255)"));
        bytes.push_back(static_cast<char>(*number));
    }
    return bytes;
}

struct CountedImage {
    RgbaImage image;
    ImageBytes bytes;
};

Result<CountedImage> image_from_rgba(Result<ImageBytes>& claimed, const CommandArgs& args) {
    auto width = args.u32("width");
    if (!width) return fail(width.error());
    auto height = args.u32("height");
    if (!height) return fail(height.error());
    if (*width > kMaxImageSide || *height > kMaxImageSide) return fail(image_too_large_text());
    const std::size_t expected = std::size_t{*width} * *height * 4;
    auto counted = reserve(claimed, expected);
    if (!counted) return fail(counted.error());
    auto rgba = byte_array(args, "rgba", std::size_t{kMaxImageSide} * kMaxImageSide * 4);
    if (!rgba) return fail(rgba.error());
    if (rgba->size() != expected) {
        return fail("The image has " + std::to_string(rgba->size()) + " bytes of RGBA pixels; " +
                    std::to_string(*width) + " by " + std::to_string(*height) + " pixels take " +
                    std::to_string(expected) + ".");
    }
    return CountedImage{RgbaImage{std::move(*rgba), *width, *height}, std::move(*counted)};
}

// The page's bytes are counted from what the headers claim before the decoder allocates, then
// from what it made.
Result<CountedImage> decode(Result<ImageBytes>& claimed, const ImageDecoder& decoder, std::string_view bytes) {
    auto header = read_image_header(bytes);
    if (!header) return fail(header.error());
    auto counted = reserve(claimed, header->largest_rgba_bytes);
    if (!counted) return fail(counted.error());
    auto image = decoder(bytes, header->format);
    if (!image) return fail(image.error());
    // Whatever the decoder made of the file, nothing larger than the bound is kept.
    if (image->width > kMaxImageSide || image->height > kMaxImageSide) return fail(image_too_large_text());
    if (auto fits = counted->resize(image->rgba.size()); !fits) return fail(fits.error());
    return CountedImage{std::move(*image), std::move(*counted)};
}

// Only inside a folder the page could name with resolve_directory, links resolved within it.
Result<std::string> read_image_file(Shell& app, const std::string& path) {
    std::optional<std::string> other_error;
    for (const auto& place : page_folders_holding(app.paths(), path)) {
        auto bytes = read_file_beneath(place.folder, place.relative, kMaxImageFileBytes);
        if (bytes) return std::move(*bytes);
        if (!bytes.error().escapes) other_error = bytes.error().text;
    }
    return fail(other_error.value_or(kOutsideFoldersText));
}

Result<std::uint32_t> add_image(Shell& app, Result<CountedImage> made) {
    if (!made) return fail(made.error());
    auto resource = std::make_shared<ImageResource>(std::move(made->image), std::move(made->bytes));
    return page_images(app)->keep(resource, resource->bytes);
}

// The caller window's image `rid`.
std::shared_ptr<ImageResource> held_image(Shell& app, std::string_view window, std::uint32_t rid) {
    auto image = resource_table(app)->get<ImageResource>(rid);
    if (!image || image->bytes.window() != window) return nullptr;
    return image;
}

void run_image_command(Shell& app, const ImageDecoder& decoder, std::string_view command, Invocation& invocation,
                       Result<ImageBytes> claimed) {
    auto& responder = *invocation.responder;
    const CommandArgs args(invocation, command);
    Result<std::uint32_t> rid = fail("");
    if (command == "new") {
        rid = add_image(app, image_from_rgba(claimed, args));
    } else if (command == "from_bytes") {
        auto bytes = byte_array(args, "bytes", kMaxImageFileBytes);
        rid = bytes ? add_image(app, decode(claimed, decoder, *bytes)) : Result<std::uint32_t>(fail(bytes.error()));
    } else if (command == "from_path") {
        auto path = args.text("path");
        auto bytes = path ? read_image_file(app, *path) : Result<std::string>(fail(path.error()));
        rid = bytes ? add_image(app, decode(claimed, decoder, *bytes)) : Result<std::uint32_t>(fail(bytes.error()));
    } else {
        auto wanted = args.u32("rid");
        if (!wanted) return (void)responder.reject(wanted.error());
        auto image = held_image(app, invocation.caller.window_label, *wanted);
        if (!image) return (void)responder.reject(invalid_resource_text(*wanted));
        auto answer = command == "rgba" ? Result<InvokeReply>(RawBytes{image->image.rgba})
                                        : Result<InvokeReply>(Json{{"width", image->image.width}, {"height", image->image.height}});
        // Let go before the page hears back: an image it closes or a page end that follows the
        // answer must find no command still holding the image's bytes.
        image.reset();
        return (void)responder.answer(std::move(answer));
    }
    if (!rid) return (void)responder.reject(rid.error());
    responder.resolve(*rid);
}

}  // namespace

std::shared_ptr<const RgbaImage> image_resource(Shell& app, std::string_view window, std::uint32_t rid) {
    auto held = held_image(app, window, rid);
    if (!held) return nullptr;
    return std::shared_ptr<const RgbaImage>(held, &held->image);
}

ShellPlugin image_plugin(ImageDecoder decoder) {
    auto shared = std::make_shared<const ImageDecoder>(std::move(decoder));
    return ShellPlugin{"image", [shared](Shell& app, std::string_view command, Invocation& invocation) {
                           if (command != "new" && command != "from_bytes" && command != "from_path" &&
                               command != "rgba" && command != "size") {
                               return false;
                           }
                           // The image is claimed for the calling page here, in dispatch order with
                           // the page's end, so an end that comes while the task waits or decodes
                           // still drops it.
                           auto claimed = std::make_shared<Result<ImageBytes>>(fail(""));
                           if (command == "new" || command == "from_bytes" || command == "from_path") {
                               *claimed = page_images(app)->reserve(invocation.caller.window_label, 0);
                           }
                           // Reading pixels, files and decoding them take long enough to keep other
                           // commands waiting: none of it runs on the UI thread.
                           spawn_command_task(app, invocation, [shared, claimed, command = std::string(command)](
                                                                   Shell& task_app, Invocation& owned) {
                               run_image_command(task_app, *shared, command, owned, std::move(*claimed));
                           });
                           return true;
                       }};
}

}  // namespace quorvalen
