#include "shell/image_plugin.hpp"

#include <memory>

#include "shell/command_args.hpp"
#include "shell/page_folders.hpp"
#include "shell/plugin_texts.hpp"
#include "shell/resource_table.hpp"
#include "support/beneath_file.hpp"

namespace quorvalen {
namespace {

constexpr const char* kOutsideFoldersText = "The image path is outside the folders pages may read.";

class ImageResource final : public Resource {
public:
    explicit ImageResource(RgbaImage held) : image(std::move(held)) {}
    const RgbaImage image;
};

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

Result<RgbaImage> image_from_rgba(const CommandArgs& args) {
    auto width = args.u32("width");
    if (!width) return fail(width.error());
    auto height = args.u32("height");
    if (!height) return fail(height.error());
    if (*width > kMaxImageSide || *height > kMaxImageSide) return fail(image_too_large_text());
    const std::size_t expected = std::size_t{*width} * *height * 4;
    auto rgba = byte_array(args, "rgba", std::size_t{kMaxImageSide} * kMaxImageSide * 4);
    if (!rgba) return fail(rgba.error());
    if (rgba->size() != expected) {
        return fail("The image has " + std::to_string(rgba->size()) + " bytes of RGBA pixels; " +
                    std::to_string(*width) + " by " + std::to_string(*height) + " pixels take " +
                    std::to_string(expected) + ".");
    }
    return RgbaImage{std::move(*rgba), *width, *height};
}

Result<RgbaImage> decode(const ImageDecoder& decoder, std::string_view bytes) {
    auto format = check_image_header(bytes);
    if (!format) return fail(format.error());
    auto image = decoder(bytes, *format);
    if (!image) return image;
    // Whatever the decoder made of the file, nothing larger than the bound is kept.
    if (image->width > kMaxImageSide || image->height > kMaxImageSide) return fail(image_too_large_text());
    return image;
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

Result<std::uint32_t> add_image(Shell& app, Result<RgbaImage> image) {
    if (!image) return fail(image.error());
    return resource_table(app)->add(std::make_shared<ImageResource>(std::move(*image)));
}

Result<std::shared_ptr<ImageResource>> image_of(Shell& app, const CommandArgs& args) {
    auto rid = args.u32("rid");
    if (!rid) return fail(rid.error());
    auto image = resource_table(app)->get<ImageResource>(*rid);
    if (!image) return fail(invalid_resource_text(*rid));
    return image;
}

bool handle_image(Shell& app, const ImageDecoder& decoder, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    const CommandArgs args(invocation, command);
    Result<std::uint32_t> rid = fail("");
    if (command == "new") {
        rid = add_image(app, image_from_rgba(args));
    } else if (command == "from_bytes") {
        auto bytes = byte_array(args, "bytes", kMaxImageFileBytes);
        rid = bytes ? add_image(app, decode(decoder, *bytes)) : Result<std::uint32_t>(fail(bytes.error()));
    } else if (command == "from_path") {
        auto path = args.text("path");
        auto bytes = path ? read_image_file(app, *path) : Result<std::string>(fail(path.error()));
        rid = bytes ? add_image(app, decode(decoder, *bytes)) : Result<std::uint32_t>(fail(bytes.error()));
    } else if (command == "rgba" || command == "size") {
        auto image = image_of(app, args);
        if (!image) return responder.reject(image.error()), true;
        const auto& held = (*image)->image;
        if (command == "rgba") return responder.resolve_bytes(held.rgba), true;
        return responder.resolve(Json{{"width", held.width}, {"height", held.height}}), true;
    } else {
        return false;
    }
    if (!rid) return responder.reject(rid.error()), true;
    return responder.resolve(*rid), true;
}

}  // namespace

std::shared_ptr<const RgbaImage> image_resource(Shell& app, std::uint32_t rid) {
    auto held = resource_table(app)->get<ImageResource>(rid);
    if (!held) return nullptr;
    return std::shared_ptr<const RgbaImage>(held, &held->image);
}

ShellPlugin image_plugin(ImageDecoder decoder) {
    auto shared = std::make_shared<const ImageDecoder>(std::move(decoder));
    return ShellPlugin{"image", [shared](Shell& app, std::string_view command, Invocation& invocation) {
                           return handle_image(app, *shared, command, invocation);
                       }};
}

}  // namespace quorvalen
