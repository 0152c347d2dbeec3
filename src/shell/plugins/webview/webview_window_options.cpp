/*
 * Turns the options object a page sends into a window configuration, or into an error text. A
 * small reader wraps the JSON object; it leaves its output untouched when a member is absent or
 * null, so the values already in the configuration serve as defaults. The required `label` and
 * `url` are read and checked first, the latter against the caller's origin, and the optional
 * settings follow. The first failure ends the work, and the half-filled configuration is dropped
 * with it.
 */
#include "shell/plugins/webview/webview_window_options.hpp"

#include <cmath>

#include "shell/ipc/command_args.hpp"
#include "shell/label_alphabet.hpp"
#include "support/url.hpp"

namespace quorvalen {
namespace {

// Window sizes and positions a desktop can show, in logical pixels.
constexpr double kMaxExtent = 16384;
// Applied on both sides of zero, since a window on a monitor left of or above the origin has
// negative coordinates.
constexpr double kMaxOffset = 65535;

std::string invalid_options(std::string_view cause) {
    return "invalid args `options` for command `create_webview_window`: " + std::string(cause);
}

// Typed access to the members of one JSON object. It keeps a reference, so the object must outlive
// the reader. A member of the wrong type is an error, while an absent one is a success that writes
// nothing; a caller that requires a member has to test for it with `find`.
class Options {
public:
    explicit Options(const Json& object) : object_(object) {}

    // A member set to null counts as absent, so a `width` of null means the same as no `width`.
    // The pointer leads into the wrapped object and owns nothing.
    const Json* find(const char* key) const {
        const auto found = object_.find(key);
        return found == object_.end() || found->is_null() ? nullptr : &*found;
    }

    Status text(const char* key, std::string& out) const {
        const Json* value = find(key);
        if (value == nullptr) return {};
        if (!value->is_string()) return mismatch(key, *value, "a string");
        out = value->get<std::string>();
        return {};
    }

    Status flag(const char* key, bool& out) const {
        const Json* value = find(key);
        if (value == nullptr) return {};
        if (!value->is_boolean()) return mismatch(key, *value, "a boolean");
        out = value->get<bool>();
        return {};
    }

    // A whole number of logical pixels within [low, high].
    Status pixels(const char* key, double low, double high, std::optional<int>& out) const {
        const Json* value = find(key);
        if (value == nullptr) return {};
        // The type test comes first so that the conversion runs only on a number. Infinity and NaN
        // are refused here because neither could be turned into an int below.
        if (!value->is_number() || !std::isfinite(value->get<double>())) return mismatch(key, *value, "a number");
        // Rounded before the range test, so the limits apply to the value that is stored: with a
        // lower limit of 1, 0.5 rounds to 1 and passes, while 0.4 rounds to 0 and is refused.
        const double number = std::round(value->get<double>());
        if (number < low || number > high) {
            return fail(invalid_options("`" + std::string(key) + "` must lie between " + std::to_string(int(low)) +
                                        " and " + std::to_string(int(high))));
        }
        // The range test keeps this cast within int, as long as callers pass limits that fit one.
        out = static_cast<int>(number);
        return {};
    }

private:
    static Status mismatch(const char* key, const Json& value, std::string_view expected) {
        return fail(invalid_options("`" + std::string(key) + "`: " + type_mismatch_text(value, expected)));
    }

    const Json& object_;
};

// The page may open only its own https origin: a new label has no grants, but the window shows
// what the user takes for the application.
Status check_url(std::string_view url, std::string_view caller_url) {
    const auto target = parse_url(url);
    const auto caller = parse_url(caller_url);
    // An address that does not parse, on either side, counts as a different origin. An origin is
    // made of scheme, host and port, so a user name or password in the address needs a test of its
    // own.
    const bool same_origin = target && caller && target->scheme == "https" && caller->scheme == "https" &&
                             target->origin() == caller->origin() && target->username.empty() &&
                             target->password.empty();
    if (!same_origin) return fail("A new window may show only https pages of the caller's own origin.");
    return {};
}

}  // namespace

Result<WindowConfig> webview_window_config(const Json& options, std::string_view caller_url,
                                           std::string_view default_title) {
    if (!options.is_object()) {
        return fail(invalid_options(type_mismatch_text(options, "an object")));
    }
    const Options read(options);
    WindowConfig config;
    config.title = std::string(default_title);
    const Json* label = read.find("label");
    // `text` reports success for an absent member, so presence is tested separately; a label of
    // the wrong type is caught by the read that follows.
    if (label == nullptr) return fail(invalid_options("missing field `label`"));
    if (auto done = read.text("label", config.label); !done) return fail(done.error());
    if (!is_label_alphabet(config.label)) {
        return fail("Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    if (config.label.size() > kMaxWindowLabelLength) {
        return fail("Window label must be at most " + std::to_string(kMaxWindowLabelLength) + " characters long.");
    }
    if (read.find("url") == nullptr) return fail(invalid_options("missing field `url`"));
    if (auto done = read.text("url", config.remote_url); !done) return fail(done.error());
    if (auto done = check_url(config.remote_url, caller_url); !done) return fail(done.error());

    // `pixels` writes to an optional, while the configuration's width and height are plain values,
    // so these two are read aside and merged after the loop.
    std::optional<int> width, height;
    // The braced list carries out all the reads, left to right, before the loop looks at the first
    // result. The loop then returns the earliest failure in this order: with both `width` and `x`
    // wrong, the page hears about `width`.
    for (const auto& done : {read.text("title", config.title), read.pixels("width", 1, kMaxExtent, width),
                            read.pixels("height", 1, kMaxExtent, height),
                            read.pixels("minWidth", 1, kMaxExtent, config.min_width),
                            read.pixels("minHeight", 1, kMaxExtent, config.min_height),
                            read.pixels("x", -kMaxOffset, kMaxOffset, config.x),
                            read.pixels("y", -kMaxOffset, kMaxOffset, config.y), read.flag("center", config.center),
                            read.flag("resizable", config.resizable), read.flag("maximized", config.maximized),
                            read.flag("visible", config.visible), read.flag("focus", config.focus),
                            read.flag("decorations", config.decorations),
                            read.flag("alwaysOnTop", config.always_on_top)}) {
        if (!done) return fail(done.error());
    }
    config.width = width.value_or(config.width);
    config.height = height.value_or(config.height);
    return config;
}

}  // namespace quorvalen
