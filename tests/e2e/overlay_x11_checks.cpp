#include "overlay_x11_checks.hpp"

#include "virtual_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace quorvalen::e2e {
namespace {

// The root's children from the bottom of the stack to the top.
std::optional<std::size_t> stacking_position(Display* display, ::Window top_level) {
    const auto children = children_of(display, DefaultRootWindow(display));
    const auto found = std::ranges::find(children, top_level);
    if (found == children.end()) return std::nullopt;
    return static_cast<std::size_t>(found - children.begin());
}

std::uint32_t rgb_of(XImage* image, int x, int y) {
    return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu;
}

}  // namespace

bool compositing_manager_runs(Display* display) {
    return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

std::unique_ptr<ChildProcess> start_compositing_manager(const std::string& display_name) {
    using namespace std::chrono_literals;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return nullptr;
    ChildProcess::Options options;
    options.env = display_environment(display_name);
    options.stderr_file = "/dev/null";
    auto compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"}, options);
    const bool running = eventually([&] { return compositing_manager_runs(display); }, 10s);
    XCloseDisplay(display);
    if (!running) return nullptr;
    return compositor;
}

std::optional<::Window> find_override_redirect(Display* display, std::string_view title) {
    for (const auto window : children_of(display, DefaultRootWindow(display))) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || !attributes.override_redirect) continue;
        char* name = nullptr;
        const bool matches = XFetchName(display, window, &name) != 0 && name != nullptr && title == name;
        if (name != nullptr) XFree(name);
        if (matches) return window;
    }
    return std::nullopt;
}

std::optional<::Window> top_level_of(Display* display, ::Window window) {
    const ::Window root_window = DefaultRootWindow(display);
    while (true) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
        if (children != nullptr) XFree(children);
        if (parent == root_window) return window;
        if (parent == 0) return std::nullopt;
        window = parent;
    }
}

std::optional<bool> stacked_above(Display* display, ::Window upper, ::Window lower) {
    const auto upper_top = top_level_of(display, upper);
    const auto lower_top = top_level_of(display, lower);
    if (!upper_top || !lower_top) return std::nullopt;
    const auto upper_position = stacking_position(display, *upper_top);
    const auto lower_position = stacking_position(display, *lower_top);
    if (!upper_position || !lower_position) return std::nullopt;
    return *upper_position > *lower_position;
}

std::optional<int> input_shape_rectangles(Display* display, ::Window window) {
    int event_base = 0;
    int error_base = 0;
    if (!XShapeQueryExtension(display, &event_base, &error_base)) return std::nullopt;
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
}

void watch_structure(Display* display, ::Window window) {
    XSelectInput(display, window, StructureNotifyMask);
    XSync(display, False);
}

bool wait_for_event(Display* display, ::Window window, int type, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(left.count()));
    }
}

std::optional<std::uint32_t> screen_pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const auto rgb = rgb_of(image, 0, 0);
    XDestroyImage(image);
    return rgb;
}

std::optional<std::size_t> pixels_unlike(Display* display, const X11Windows::Box& area, std::uint32_t rgb) {
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    std::size_t count = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if (rgb_of(image, x, y) != rgb) ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

}  // namespace quorvalen::e2e
