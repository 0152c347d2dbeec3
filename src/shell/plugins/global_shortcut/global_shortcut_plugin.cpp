/*
 * Answers the page's global shortcut commands by turning their texts into accelerators and passing
 * these to the application's GlobalShortcuts under the calling window's label. run() settles the
 * arguments before it touches the shortcuts, so a bad argument changes nothing. The plugin then
 * resolves or rejects the call with what run() returns.
 */
#include "shell/plugins/global_shortcut/global_shortcut_plugin.hpp"

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/core/event_name.hpp"
#include "shell/plugins/global_shortcut/global_shortcut_texts.hpp"
#include "shell/plugins/global_shortcut/global_shortcuts.hpp"

namespace quorvalen {
namespace {

// Every text must read, or nothing is done.
Result<std::vector<GlobalShortcuts::Request>> parse_all(const std::vector<std::string>& texts) {
    std::vector<GlobalShortcuts::Request> requests;
    for (const auto& text : texts) {
        auto accelerator = parse_accelerator(text);
        if (!accelerator) return fail(accelerator.error());
        // The page's own text stays beside the parsed combination, because refusals and events
        // quote it back.
        requests.push_back({text, std::move(*accelerator)});
    }
    return requests;
}

std::vector<Accelerator> accelerators_of(const std::vector<GlobalShortcuts::Request>& requests) {
    std::vector<Accelerator> accelerators;
    for (const auto& request : requests) accelerators.push_back(request.accelerator);
    return accelerators;
}

Result<Json> run(Shell& app, const KeyGrabberConnector& connect, std::string_view command,
                 const Invocation& invocation) {
    const CommandArgs args(invocation, command);
    const auto& window = invocation.caller.window_label;
    if (command == "is_registered") {
        auto text = args.text("shortcut");
        if (!text) return fail(text.error());
        auto accelerator = parse_accelerator(*text);
        if (!accelerator) return fail(accelerator.error());
        return Json(global_shortcuts(app, connect)->is_registered(window, *accelerator));
    }
    // Needs no arguments, so it is handled before the list that the remaining two commands share
    // is read.
    if (command == "unregister_all") {
        global_shortcuts(app, connect)->unregister_all(window);
        return Json();
    }
    auto texts = args.text_list("shortcuts", kMaxShortcutsPerCall, shortcuts_per_call_text(kMaxShortcutsPerCall));
    if (!texts) return fail(texts.error());
    auto requests = parse_all(*texts);
    if (!requests) return fail(requests.error());
    // Both lists are parsed in full by now, so one unreadable text keeps every shortcut of the
    // call registered.
    if (command == "unregister") {
        global_shortcuts(app, connect)->unregister(window, accelerators_of(*requests));
        return Json();
    }
    // Only register is left, since the plugin lets no other command through. The handler is
    // checked as an event name because deliver() later emits under it.
    auto handler = args.text("handler");
    if (!handler) return fail(handler.error());
    if (auto fault = event_name_fault(*handler)) return fail(args.invalid("handler", *fault));
    auto registered = global_shortcuts(app, connect)->register_shortcuts(window, *requests, *handler);
    if (!registered) return fail(registered.error());
    return Json();
}

}  // namespace

ShellPlugin global_shortcut_plugin(KeyGrabberConnector connect) {
    return ShellPlugin{"global-shortcut", [connect](Shell& app, std::string_view command, Invocation& invocation) {
                           // Unknown commands must be turned away here: run() has no branch for
                           // them and would treat them as register.
                           if (command != "register" && command != "unregister" && command != "unregister_all" &&
                               command != "is_registered") {
                               return false;
                           }
                           auto answer = run(app, connect, command, invocation);
                           if (answer) {
                               invocation.responder->resolve(std::move(*answer));
                           } else {
                               invocation.responder->reject(answer.error());
                           }
                           return true;
                       }};
}

}  // namespace quorvalen
