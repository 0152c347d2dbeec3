/*
 * Answers page commands about web views: it lists them, opens a window for a page, reports a
 * view's position or size, and toggles its developer tools. The handler returns false for a
 * command name it does not know and sends no answer; otherwise it resolves or rejects the
 * responder and returns true. Opening a window runs in a fixed order: the options are parsed, the
 * label and the window count are checked, the maker is recorded, and only then is the window
 * created. That record later decides whether a caller may reach another window's view.
 */
#include "shell/plugins/webview/webview_plugin.hpp"

#include <algorithm>
#include <memory>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/plugins/webview/webview_window_options.hpp"

namespace quorvalen {
namespace {

Status check_label_free(Shell& app, const WebviewPluginSettings& settings, const std::string& label) {
    const auto existing = app.window_labels();
    if (std::find(existing.begin(), existing.end(), label) != existing.end()) {
        return fail("a window with label `" + label + "` already exists");
    }
    if (std::find(settings.reserved_labels.begin(), settings.reserved_labels.end(), label) !=
        settings.reserved_labels.end()) {
        return fail("The window label `" + label + "` is reserved for the program's own windows.");
    }
    // Only windows outside the reserved list count, so the program's own windows take no place
    // from the pages. With the default limit of 16, a page may open another while 15 are open and
    // is refused at 16.
    std::size_t page_windows = 0;
    for (const auto& other : existing) {
        if (std::find(settings.reserved_labels.begin(), settings.reserved_labels.end(), other) ==
            settings.reserved_labels.end()) {
            ++page_windows;
        }
    }
    if (page_windows >= settings.max_page_windows) {
        return fail("Too many windows are open; close one before opening another.");
    }
    return {};
}

Status create_webview_window(Shell& app, const WebviewPluginSettings& settings, const Invocation& invocation) {
    const CommandArgs args(invocation, "create_webview_window");
    auto options = args.member("options");
    if (!options) return fail(options.error());
    auto config = webview_window_config(**options, invocation.caller.url, app.identity().product_name);
    if (!config) return fail(config.error());
    // A refusal here returns before anything is recorded, so there is nothing to undo.
    if (auto free = check_label_free(app, settings, config->label); !free) return free;
    // Recorded first: the window may end before create_window returns, and its end clears the entry.
    const std::string label = config->label;
    app.window_makers().made(label, invocation.caller.window_label);
    auto created = app.create_window(std::move(*config));
    // No window came of it, so the entry made above is taken back. `label` is a copy because
    // `config` has been moved from by now.
    if (!created) app.window_makers().ended(label);
    return created;
}

Json webviews(Shell& app) {
    Json all = Json::array();
    for (const auto& label : app.window_labels()) all.push_back(Json{{"windowLabel", label}, {"label", label}});
    return all;
}

bool handle_webview(Shell& app, const WebviewPluginSettings& settings, std::string_view command,
                    Invocation& invocation) {
    auto& responder = *invocation.responder;
    // The comma operator sends the answer first and then yields true as the handler's result.
    if (command == "get_all_webviews") return responder.resolve(webviews(app)), true;
    if (command == "create_webview_window") {
        const auto created = create_webview_window(app, settings, invocation);
        if (!created) return responder.reject(created.error()), true;
        return responder.resolve(nullptr), true;
    }
    // Unknown names leave before any argument is read. Past this point the command is one of these
    // three, which is why the last return can answer `webview_size` without testing for it.
    if (command != "webview_position" && command != "webview_size" && command != "internal_toggle_devtools") {
        return false;
    }
    const CommandArgs args(invocation, command);
    const auto label = args.optional_text("label");
    if (!label) return responder.reject(label.error()), true;
    const auto window = app.window(label->value_or(invocation.caller.window_label));
    if (!window) return responder.reject("webview not found"), true;
    // Stands ahead of both the toggle and the reading of facts, so neither happens for a window
    // the caller may not reach.
    if (!app.window_makers().may_reach(invocation.caller.window_label, window->label())) {
        return responder.reject(window_out_of_reach_text(window->label())), true;
    }
    if (command == "internal_toggle_devtools") {
        const auto toggled = window->toggle_devtools();
        if (!toggled) return responder.reject(toggled.error()), true;
        return responder.resolve(nullptr), true;
    }
    const auto facts = window->facts();
    if (!facts) return responder.reject(facts.error()), true;
    if (command == "webview_position") {
        return responder.resolve(Json{{"x", facts->webview_position.x}, {"y", facts->webview_position.y}}), true;
    }
    return responder.resolve(Json{{"width", facts->webview_size.width}, {"height", facts->webview_size.height}}),
           true;
}

}  // namespace

ShellPlugin webview_plugin(WebviewPluginSettings settings) {
    // Copies of the handler share this one settings object, which lives as long as the last of
    // them.
    auto shared = std::make_shared<const WebviewPluginSettings>(std::move(settings));
    return ShellPlugin{"webview", [shared](Shell& app, std::string_view command, Invocation& invocation) {
                           return handle_webview(app, *shared, command, invocation);
                       }};
}

}  // namespace quorvalen
