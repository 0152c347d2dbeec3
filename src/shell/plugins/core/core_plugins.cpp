#include "shell/plugins/core/core_plugins.hpp"

#include <limits>

#include "shell/ipc/command_args.hpp"
#include "shell/ipc/ipc_texts.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/core/event_name.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/plugins/window/desktop_theme.hpp"
#include "support/task_runtime.hpp"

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
    if (text == nullptr) return fail(invalid_argument(command, "event", kEventNameAlphabetText));
    if (auto fault = event_name_fault(*text)) return fail(invalid_argument(command, "event", *fault));
    return *text;
}

// A page may emit events of its own names only: none the program sends itself.
Result<std::string> checked_emit_name(Shell& app, const Invocation& invocation, std::string_view command) {
    auto name = event_name(invocation, command);
    if (!name) return name;
    if (*name == kThemeChangedEvent || app.own_events().contains(*name)) return fail(own_event_text(*name));
    return name;
}

// The payload leaves the invocation without a copy; null when the page sent none.
Json take_payload(Invocation& invocation) {
    auto* object = std::get_if<Json>(&invocation.payload);
    if (object == nullptr || !object->is_object()) return Json();
    const auto found = object->find("payload");
    return found == object->end() ? Json() : std::move(*found);
}

// Measures the payload, writes it out for each window and frees it on the in-order thread, so the
// UI thread only hands each window's page its text, and a page's events keep their order. The
// windows are those the reach was checked for: one made later under a label of theirs hears nothing.
void emit_in_order(Shell& app, Invocation& invocation, std::string event,
                   std::vector<std::shared_ptr<Window>> windows) {
    auto payload = std::make_shared<Json>(take_payload(invocation));
    const std::shared_ptr<Responder> responder = invocation.responder;
    // The payload of a large body keeps its part of the program-wide bound until it is freed, and
    // the memory it took goes back to the system once large values stop coming.
    const bool queued = app.runtime().spawn_in_order([&app, payload, responder, event = std::move(event),
                                                      windows = std::move(windows), held = invocation.held]() mutable {
        if (!json_text_fits(*payload, kMaxEventPayloadBytes)) {
            responder->reject(event_payload_too_large_text(kMaxEventPayloadBytes));
        } else {
            for (const auto& window : windows) app.emit_to(window, event, *payload);
            responder->resolve(nullptr);
        }
        payload.reset();
        if (held) app.runtime().memory_return().large_value_freed();
    });
    if (!queued) responder->reject(std::string(kIpcShuttingDownText));
}

bool handle_event(Shell& app, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    if (command == "listen") {
        auto name = event_name(invocation, command);
        if (!name) return responder.reject(name.error()), true;
        const auto id = app.event_listeners().listen(invocation.caller.window_label, *name);
        if (!id) return responder.reject(page_listeners_text(kMaxPageListeners)), true;
        responder.resolve(*id);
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
        std::vector<std::shared_ptr<Window>> windows;
        for (const auto& label : app.window_labels()) {
            if (!app.window_makers().may_reach(invocation.caller.window_label, label)) continue;
            if (auto window = app.window(label)) windows.push_back(std::move(window));
        }
        emit_in_order(app, invocation, std::move(*name), std::move(windows));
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
        std::vector<std::shared_ptr<Window>> windows;
        if (auto window = app.window(*label)) {
            if (!app.window_makers().may_reach(invocation.caller.window_label, *label)) {
                return responder.reject(window_out_of_reach_text(*label)), true;
            }
            windows.push_back(std::move(window));
        }
        emit_in_order(app, invocation, std::move(*name), std::move(windows));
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
