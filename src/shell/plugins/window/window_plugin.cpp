/*
 * Answers page commands that read or steer a window, and queries about the monitors and the
 * cursor. The handler first sorts the command by name: an unknown name gets false and no answer,
 * and a known one is resolved or rejected. Desktop queries need no window and are answered before
 * the window lookup. The remaining commands find their target by label, or take the caller's own
 * window, and check that the caller may reach it. Then an action is carried out, or the window's
 * facts are read and a table picks the one value asked for.
 */
#include "shell/plugins/window/window_plugin.hpp"

#include <functional>
#include <map>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/plugins/window/desktop_theme.hpp"

namespace quorvalen {
namespace {

using Query = std::function<Json(const WindowFacts&)>;

Json size_json(const ScreenSize& size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json point_json(const ScreenPoint& point) { return Json{{"x", point.x}, {"y", point.y}}; }

// A monitor without a name is reported with a null `name` rather than an empty string.
Json monitor_json(const MonitorInfo& monitor) {
    return Json{{"name", monitor.name.empty() ? Json() : Json(monitor.name)},
                {"size", size_json(monitor.size)},
                {"position", point_json(monitor.position)},
                {"workArea",
                 Json{{"position", point_json(monitor.work_area_position)}, {"size", size_json(monitor.work_area_size)}}},
                {"scaleFactor", monitor.scale_factor}};
}

Json optional_monitor_json(const MonitorInfo* monitor) { return monitor == nullptr ? Json() : monitor_json(*monitor); }

// Maps a command to the function that picks its value out of a window's facts. The handler accepts
// whatever name it finds here, so a new read-only command needs just an entry. The table is built
// on the first call, which C++ makes happen once even with several threads, and `std::less<>` lets
// it be searched with a string_view without building a string.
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
        {"is_closable", [](const WindowFacts& f) { return Json(f.closable); }},
        {"is_maximizable", [](const WindowFacts& f) { return Json(f.maximizable); }},
        {"is_minimizable", [](const WindowFacts& f) { return Json(f.minimizable); }},
        {"is_enabled", [](const WindowFacts& f) { return Json(f.enabled); }},
        {"theme", [](const WindowFacts& f) { return Json(std::string(theme_name(f.theme))); }},
        {"current_monitor",
         [](const WindowFacts& f) { return optional_monitor_json(f.monitor ? &*f.monitor : nullptr); }},
        {"scale_factor", [](const WindowFacts& f) { return Json(f.scale_factor); }},
        {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
        {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
        {"inner_position", [](const WindowFacts& f) { return point_json(f.inner_position); }},
        {"outer_position", [](const WindowFacts& f) { return point_json(f.outer_position); }},
    };
    return table;
}

// The left and top edges belong to the monitor, the right and bottom ones do not, so a point on
// the border of two adjoining monitors is in one of them only. With a position of 0 and a width of
// 1920, x = 1919.5 is inside and x = 1920 is not.
bool contains(const MonitorInfo& monitor, double x, double y) {
    return x >= monitor.position.x && y >= monitor.position.y && x < monitor.position.x + monitor.size.width &&
           y < monitor.position.y + monitor.size.height;
}

// The commands about the desktop rather than one window.
Result<Json> desktop_query(Shell& app, std::string_view command, const CommandArgs& args) {
    // Answered before the monitor layout is asked for, so a failure to read the layout does not
    // affect it.
    if (command == "cursor_position") {
        auto at = app.cursor_position();
        if (!at) return fail(at.error());
        return Json{{"x", static_cast<double>(at->x)}, {"y", static_cast<double>(at->y)}};
    }
    double x = 0;
    double y = 0;
    // The point is read before the layout, so a wrong argument is reported ahead of a monitor
    // error. The other commands leave x and y at 0 and never use them.
    if (command == "monitor_from_point") {
        auto px = args.number("x");
        if (!px) return fail(px.error());
        auto py = args.number("y");
        if (!py) return fail(py.error());
        x = *px;
        y = *py;
    }
    auto layout = app.monitors();
    if (!layout) return fail(layout.error());
    if (command == "available_monitors") {
        Json all = Json::array();
        for (const auto& monitor : layout->monitors) all.push_back(monitor_json(monitor));
        return all;
    }
    if (command == "primary_monitor") {
        // `primary` is an index that may be absent or past the end of the list; both are answered
        // with null. With two monitors, an index of 2 gives null.
        const bool known = layout->primary && *layout->primary < layout->monitors.size();
        return optional_monitor_json(known ? &layout->monitors[*layout->primary] : nullptr);
    }
    // Only `monitor_from_point` gets this far. Where monitors overlap, the first in the list wins;
    // a point outside them all gives null.
    for (const auto& monitor : layout->monitors) {
        if (contains(monitor, x, y)) return monitor_json(monitor);
    }
    return Json();
}

// Keep these names in step with the branches of `desktop_query`: a name added here alone would
// fall through to its point search and be answered for the point 0, 0.
bool is_desktop_query(std::string_view command) {
    return command == "available_monitors" || command == "primary_monitor" || command == "monitor_from_point" ||
           command == "cursor_position";
}

bool handle_window(Shell& app, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    const auto query = queries().find(command);
    const bool action = command == "close" || command == "set_focus" || command == "internal_toggle_maximize";
    const bool unsupported = command == "activity_name" || command == "scene_identifier";
    // Each command must belong to one of these groups to be handled. `query` may be the end
    // iterator from here on, so it must not be dereferenced until the other groups have returned.
    if (query == queries().end() && !action && !unsupported && !is_desktop_query(command) &&
        command != "get_all_windows") {
        return false;
    }
    // These names are known but have no meaning on this platform, so the page gets a text saying
    // so instead of the false that marks an unknown command.
    if (unsupported) return responder.reject(unsupported_on_platform_text(command)), true;
    if (command == "get_all_windows") return responder.resolve(Json(app.window_labels())), true;

    const CommandArgs args(invocation, command);
    if (is_desktop_query(command)) {
        auto answer = desktop_query(app, command, args);
        if (!answer) return responder.reject(answer.error()), true;
        return responder.resolve(std::move(*answer)), true;
    }
    const auto label = args.optional_text("label");
    // A label of the wrong type is rejected here; a missing one is no error and selects the
    // calling window below.
    if (!label) return responder.reject(label.error()), true;
    const auto window = app.window(label->value_or(invocation.caller.window_label));
    if (!window) return responder.reject(std::string(kWindowNotFoundText)), true;
    // Placed before the actions and the facts alike, so reading a window is bound by the same rule
    // as closing it.
    if (!app.window_makers().may_reach(invocation.caller.window_label, window->label())) {
        return responder.reject(window_out_of_reach_text(window->label())), true;
    }
    if (action) {
        // The last branch stands for `internal_toggle_maximize`. Another name added to `action`
        // needs its own branch here, or it would toggle the window's size.
        const auto done = command == "close"       ? window->close()
                          : command == "set_focus" ? window->set_focus()
                                                   : window->toggle_maximize();
        if (!done) return responder.reject(done.error()), true;
        return responder.resolve(nullptr), true;
    }
    // Every other group has returned by now, so the command is an entry of the table and `query`
    // can be dereferenced below.
    const auto facts = window->facts();
    if (!facts) return responder.reject(facts.error()), true;
    responder.resolve(query->second(*facts));
    return true;
}

}  // namespace

ShellPlugin window_plugin() { return ShellPlugin{"window", handle_window}; }

}  // namespace quorvalen
