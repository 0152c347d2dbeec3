#include "shell/window_plugin.hpp"

#include <functional>
#include <map>

namespace quorvalen {
namespace {

using Query = std::function<Json(const WindowFacts&)>;

Json size_json(const ScreenSize& size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json point_json(const ScreenPoint& point) { return Json{{"x", point.x}, {"y", point.y}}; }

const std::map<std::string, Query, std::less<>>& queries() {
    static const std::map<std::string, Query, std::less<>> table{
        {"title", [](const WindowFacts& f) { return Json(f.title); }},
        {"is_visible", [](const WindowFacts& f) { return Json(f.visible); }},
        {"is_focused", [](const WindowFacts& f) { return Json(f.focused); }},
        {"is_minimized", [](const WindowFacts& f) { return Json(f.minimized); }},
        {"is_maximized", [](const WindowFacts& f) { return Json(f.maximized); }},
        {"is_fullscreen", [](const WindowFacts& f) { return Json(f.fullscreen); }},
        {"is_decorated", [](const WindowFacts& f) { return Json(f.decorated); }},
        {"is_resizable", [](const WindowFacts& f) { return Json(f.resizable); }},
        {"is_always_on_top", [](const WindowFacts& f) { return Json(f.always_on_top); }},
        {"scale_factor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
        {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
        {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
        {"inner_position", [](const WindowFacts& f) { return point_json(f.inner_position); }},
        {"outer_position", [](const WindowFacts& f) { return point_json(f.outer_position); }},
    };
    return table;
}

std::string target_label(const Invocation& invocation) {
    if (const auto* args = std::get_if<Json>(&invocation.payload); args != nullptr && args->is_object()) {
        const auto found = args->find("label");
        if (found != args->end() && found->is_string()) return found->get<std::string>();
    }
    return invocation.caller.window_label;
}

bool handle_window(Shell& app, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    const auto query = queries().find(command);
    const bool action = command == "close" || command == "set_focus";
    if (query == queries().end() && !action && command != "get_all_windows") return false;

    if (command == "get_all_windows") return responder.resolve(Json(app.window_labels())), true;
    const auto label = target_label(invocation);
    const auto window = app.window(label);
    if (!window) return responder.reject("window not found"), true;
    if (action) {
        const auto done = command == "close" ? window->close() : window->set_focus();
        if (!done) return responder.reject(done.error()), true;
        return responder.resolve(nullptr), true;
    }
    const auto facts = window->facts();
    if (!facts) return responder.reject(facts.error()), true;
    responder.resolve(query->second(*facts));
    return true;
}

}  // namespace

ShellPlugin window_plugin() { return ShellPlugin{"window", handle_window}; }

}  // namespace quorvalen
