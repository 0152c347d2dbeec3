/*
 * Turns the loosely typed JSON arguments of menu and tray commands into checked C++ values, or
 * into an error text saying what was wrong. Optional input has three outcomes: a failure for the
 * wrong type, an empty result for absent or null, and otherwise the value. The typed readers of
 * the options object share one lookup, which is why absent and null look alike to their callers.
 */
#include "shell/plugins/menu_tray/menu_tray_args.hpp"

#include "shell/plugins/core/event_name.hpp"
#include "support/unicode.hpp"

namespace quorvalen {

bool OptionsReader::has(std::string_view key) const { return member(key) != nullptr; }

const Json* OptionsReader::member(std::string_view key) const {
    if (options_ == nullptr) return nullptr;
    const auto found = options_->find(std::string(key));
    if (found == options_->end() || found->is_null()) return nullptr;
    return &*found;
}

Result<std::optional<std::string>> OptionsReader::text(std::string_view key, std::size_t max_bytes) const {
    const Json* value = member(key);
    if (value == nullptr) return std::optional<std::string>();
    const std::string* text = json_string(*value);
    if (text == nullptr) return fail(invalid("`" + std::string(key) + "`: " + type_mismatch_text(*value, "a string")));
    if (!is_valid_utf8(*text)) return fail(invalid("`" + std::string(key) + "` is not valid UTF-8"));
    // The bound counts bytes, not characters: three two-byte letters need a bound of at least 6.
    if (auto size = check_text_size(key, *text, max_bytes); !size) return fail(size.error());
    return std::optional<std::string>(*text);
}

Result<std::optional<bool>> OptionsReader::boolean(std::string_view key) const {
    const Json* value = member(key);
    if (value == nullptr) return std::optional<bool>();
    const auto flag = json_bool(*value);
    // This tests whether the value was a boolean at all; a given `false` passes and comes back as
    // a set optional holding false.
    if (!flag) return fail(invalid("`" + std::string(key) + "`: " + type_mismatch_text(*value, "a boolean")));
    return std::optional<bool>(*flag);
}

Result<const Json*> options_argument(const CommandArgs& args) {
    auto options = args.optional_member("options");
    // The order matters: the pointer may be read only after the lookup succeeded, and followed
    // only when it is not null.
    if (!options || *options == nullptr || (*options)->is_object()) return options;
    return fail(args.invalid("options", type_mismatch_text(**options, "an object")));
}

Result<PageHandler> handler_argument(const CommandArgs& args, const Invocation& invocation) {
    auto event = args.optional_text("handler");
    if (!event) return fail(event.error());
    // The window label is filled in even without an event, because PageMenus decides by it which
    // window owns the resource.
    PageHandler handler{invocation.caller.window_label, event->value_or("")};
    if (*event) {
        if (auto fault = event_name_fault(**event)) return fail(args.invalid("handler", *fault));
    }
    return handler;
}

Result<std::shared_ptr<const RgbaImage>> icon_value(Shell& app, std::string_view window, const Json& value,
                                                    const std::string& invalid_prefix) {
    if (value.is_null()) return std::shared_ptr<const RgbaImage>();
    const auto rid = json_u32(value);
    if (!rid) return fail(invalid_prefix + type_mismatch_text(value, "an image resource id"));
    auto image = image_resource(app, window, *rid);
    // The prefix goes only before type errors; an id that leads to no image has a complete text of
    // its own.
    if (!image) return fail(invalid_resource_text(*rid));
    return image;
}

Result<std::pair<std::uint32_t, MenuKind>> menu_reference(const Json& value) {
    const auto expected = "a [rid, kind] pair naming a menu or menu item";
    // The length is checked before the two elements are read. The pair is only parsed here: [7,
    // "Check"] gives 7 and MenuKind::Check, and PageMenus::node later compares that kind with the
    // real one.
    if (!value.is_array() || value.size() != 2) return fail(type_mismatch_text(value, expected));
    const auto rid = json_u32(value[0]);
    const std::string* name = json_string(value[1]);
    if (!rid || name == nullptr) return fail(type_mismatch_text(value, expected));
    const auto kind = menu_kind_named(*name);
    if (!kind) return fail("unknown menu kind \"" + *name + "\"");
    return std::pair{*rid, *kind};
}

Status check_text_size(std::string_view what, std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return {};
    return fail("The " + std::string(what) + " has " + std::to_string(text.size()) + " bytes; it may have at most " +
                std::to_string(max_bytes) + ".");
}

}  // namespace quorvalen
