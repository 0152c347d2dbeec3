#include "shell/plugins/core/core_plugins.hpp"

#include <limits>

#include "shell/ipc/command_args.hpp"
#include "shell/label_alphabet.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/plugins/window/desktop_theme.hpp"

namespace quorvalen {
namespace {

const Json* argument(const Invocation& invocation, const char* key) {
    const auto* object = std::get_if<Json>(&invocation.payload);
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

Result<std::string> event_name(const Invocation& invocation, std::string_view command) {
    const Json* value = argument(invocation, "event");
    if (value == nullptr) return fail(invalid_argument(command, "event", "command " + std::string(command) + " missing required key event"));
    const auto* text = json_string(*value);
    if (text == nullptr || !is_label_alphabet(*text)) {
        return fail(invalid_argument(command, "event", kEventNameAlphabetText));
    }
    return *text;
}

// A page may emit events of its own names only: none the program sends itself.
Result<std::string> checked_emit_name(Shell& app, const Invocation& invocation, std::string_view command) {
    auto name = event_name(invocation, command);
    if (!name) return name;
    if (*name == kThemeChangedEvent || app.own_events().contains(*name)) return fail(own_event_text(*name));
    return name;
}

Json payload_argument(const Invocation& invocation) {
    const Json* value = argument(invocation, "payload");
    return value == nullptr ? Json() : *value;
}


bool handle_event(Shell& app, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    if (command == "listen") {
        auto name = event_name(invocation, command);
        if (!name) return responder.reject(name.error()), true;
        responder.resolve(app.event_listeners().listen(invocation.caller.window_label, *name));
        return true;
    }
    if (command == "unlisten") {
        auto name = event_name(invocation, command);
        if (!name) return responder.reject(name.error()), true;
        const Json* id = argument(invocation, "eventId");
        const auto number = id == nullptr ? std::nullopt : json_u64(*id);
        if (!number) return responder.reject(invalid_argument(command, "eventId", "expected an unsigned integer")), true;
        app.event_listeners().unlisten(invocation.caller.window_label, *name, *number);
        responder.resolve(nullptr);
        return true;
    }
    if (command == "emit") {
        auto name = checked_emit_name(app, invocation, command);
        if (!name) return responder.reject(name.error()), true;
        const Json payload = payload_argument(invocation);
        for (const auto& label : app.window_labels()) {
            if (app.window_makers().may_reach(invocation.caller.window_label, label)) app.emit_to(label, *name, payload);
        }
        responder.resolve(nullptr);
        return true;
    }
    if (command == "emit_to") {
        auto name = checked_emit_name(app, invocation, command);
        if (!name) return responder.reject(name.error()), true;
        const Json* target = argument(invocation, "target");
        const std::string* label = nullptr;
        if (target != nullptr && target->is_object() && target->contains("label")) {
            label = json_string((*target)["label"]);
        } else if (target != nullptr) {
            label = json_string(*target);
        }
        if (label == nullptr) return responder.reject(invalid_argument(command, "target", "expected a window label")), true;
        // A label of no window reaches no one, as before; an existing window must be the page's.
        if (app.window(*label) && !app.window_makers().may_reach(invocation.caller.window_label, *label)) {
            return responder.reject(window_out_of_reach_text(*label)), true;
        }
        app.emit_to(*label, *name, payload_argument(invocation));
        responder.resolve(nullptr);
        return true;
    }
    return false;
}

bool handle_process(Shell& app, std::string_view command, Invocation& invocation) {
    if (command == "restart") {
        invocation.responder->resolve(nullptr);
        app.restart();
        return true;
    }
    if (command == "exit") {
        const Json* code = argument(invocation, "code");
        std::int64_t value = 0;
        if (code != nullptr && !code->is_null()) {
            const auto number = json_i64(*code);
            if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max()) {
                return invocation.responder->reject(invalid_argument(command, "code", "expected a 32-bit integer")), true;
            }
            value = *number;
        }
        invocation.responder->resolve(nullptr);
        app.exit(static_cast<int>(value));
        return true;
    }
    return false;
}

}  // namespace

ShellPlugin event_plugin() { return ShellPlugin{"event", handle_event}; }
ShellPlugin process_plugin() { return ShellPlugin{"process", handle_process}; }

}  // namespace quorvalen
