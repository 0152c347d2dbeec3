#include "shell/window_state_file.hpp"

#include <algorithm>
#include <limits>

#include "support/files.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

// How much of a window's top edge must show on a monitor for the user to grab and move it.
constexpr int kGrabWidth = 64;
constexpr int kGrabHeight = 32;

std::optional<int> whole_int(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    const auto value = json_i64(*found);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

std::optional<bool> flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return json_bool(*found);
}

std::optional<WindowGeometry> geometry_from(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto width = whole_int(value, "width");
    const auto height = whole_int(value, "height");
    const auto x = whole_int(value, "x");
    const auto y = whole_int(value, "y");
    const auto prev_x = whole_int(value, "prev_x");
    const auto prev_y = whole_int(value, "prev_y");
    const auto maximized = flag(value, "maximized");
    const auto visible = flag(value, "visible");
    const auto decorated = flag(value, "decorated");
    const auto fullscreen = flag(value, "fullscreen");
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen) {
        return std::nullopt;
    }
    if (*width <= 0 || *height <= 0) return std::nullopt;
    return WindowGeometry{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

long long overlap(int start_a, int length_a, int start_b, int length_b) {
    const long long start = std::max<long long>(start_a, start_b);
    const long long end = std::min<long long>(static_cast<long long>(start_a) + length_a,
                                              static_cast<long long>(start_b) + length_b);
    return std::max<long long>(0, end - start);
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
    WindowStates states;
    const auto parsed = parse_strict_json(text);
    if (!parsed || !parsed->is_object()) return states;
    for (const auto& [label, value] : parsed->items()) {
        if (auto geometry = geometry_from(value)) states.emplace(label, *geometry);
    }
    return states;
}

std::string format_window_states(const WindowStates& states) {
    Json root = Json::object();
    for (const auto& [label, g] : states) {
        root[label] = Json{{"width", g.width},         {"height", g.height},       {"x", g.x},
                           {"y", g.y},                 {"prev_x", g.prev_x},       {"prev_y", g.prev_y},
                           {"maximized", g.maximized}, {"visible", g.visible},     {"decorated", g.decorated},
                           {"fullscreen", g.fullscreen}};
    }
    return root.dump(2);
}

WindowStates load_window_states(const std::filesystem::path& folder, std::string_view file_name) {
    const auto text = read_whole_file(folder / file_name);
    return text ? parse_window_states(*text) : WindowStates{};
}

Status save_window_states(const std::filesystem::path& folder, std::string_view file_name, const WindowStates& states) {
    if (auto made = create_folders(folder); !made) return made;
    return write_settings_file(folder / file_name, format_window_states(states));
}

Placement place_on_monitors(const WindowGeometry& stored, const std::vector<ScreenRect>& monitors) {
    Placement placement{stored.width, stored.height, std::nullopt};
    const ScreenRect* home = monitors.empty() ? nullptr : &monitors.front();
    for (const auto& monitor : monitors) {
        const auto across = overlap(stored.x, stored.width, monitor.x, monitor.width);
        const auto down = overlap(stored.y, kGrabHeight, monitor.y, monitor.height);
        if (across >= std::min(kGrabWidth, stored.width) && down >= kGrabHeight) {
            home = &monitor;
            placement.position = std::make_pair(stored.x, stored.y);
            break;
        }
    }
    if (home != nullptr) {
        placement.width = std::min(placement.width, home->width);
        placement.height = std::min(placement.height, home->height);
    }
    return placement;
}

}  // namespace quorvalen
