#include "x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvalen::e2e {
namespace {

XErrorHandler& handler_before_ours() {
    static XErrorHandler handler = nullptr;
    return handler;
}

// Windows come and go while a test looks at them: GTK, for one, makes an input-only window at the
// root while it opens a menu and destroys it right after. A window that is gone between the
// listing of the root's children and the question about it fails that question (the call returns
// its failure), where Xlib's default handler would end the whole test process, as it did on a
// loaded machine. Any other error goes on to that handler.
int ignore_windows_that_are_gone(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    const auto before = handler_before_ours();
    return before != nullptr ? before(display, error) : 0;
}

}  // namespace

X11Windows::X11Windows(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    // Xlib keeps one handler for every connection of the process.
    static std::once_flag installed;
    std::call_once(installed, [] { handler_before_ours() = XSetErrorHandler(ignore_windows_that_are_gone); });
}

X11Windows::~X11Windows() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<unsigned long> X11Windows::cardinal(::Window window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, property, False);
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

std::optional<std::vector<::Window>> X11Windows::client_list() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(display_, "_NET_CLIENT_LIST", False);
    const bool read = XGetWindowProperty(display_, DefaultRootWindow(display_), list, 0, 4096, False, XA_WINDOW, &type,
                                         &format, &count, &after, &data) == Success;
    std::optional<std::vector<::Window>> windows;
    if (read && type != None) windows.emplace();
    if (data != nullptr) {
        if (windows) windows->assign(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
        XFree(data);
    }
    return windows;
}

bool X11Windows::window_manager_ready() { return client_list().has_value(); }

bool X11Windows::listed(::Window window) {
    const auto windows = client_list();
    return windows && std::ranges::find(*windows, window) != windows->end();
}

std::optional<::Window> X11Windows::find(pid_t pid, const std::string& title) {
    const auto windows = client_list();
    if (!windows) return std::nullopt;
    for (const auto window : *windows) {
        if (cardinal(window, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
        char* name = nullptr;
        const bool named = XFetchName(display_, window, &name) != 0 && name != nullptr;
        const bool matches = named && title == name;
        if (name != nullptr) XFree(name);
        if (matches) return window;
    }
    return std::nullopt;
}

bool X11Windows::viewable(::Window window) {
    XWindowAttributes attributes{};
    XSync(display_, False);
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::optional<X11Windows::Box> X11Windows::geometry(::Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return std::nullopt;
    return Box{x, y, attributes.width, attributes.height};
}

void X11Windows::move_resize(::Window window, const Box& box) {
    XMoveResizeWindow(display_, window, box.x, box.y, static_cast<unsigned>(box.width),
                      static_cast<unsigned>(box.height));
    XFlush(display_);
}

std::vector<::Window> children_of(Display* display, ::Window parent) {
    ::Window root = 0;
    ::Window up = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return {};
    std::vector<::Window> list(children, children + count);
    if (children != nullptr) XFree(children);
    return list;
}

std::optional<::Window> X11Windows::find_by_class(const std::string& class_name) {
    std::vector<::Window> pending{DefaultRootWindow(display_)};
    while (!pending.empty()) {
        const ::Window window = pending.back();
        pending.pop_back();
        XClassHint hint{};
        if (XGetClassHint(display_, window, &hint) != 0) {
            const bool matches = hint.res_class != nullptr && class_name == hint.res_class;
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
            if (matches && viewable(window)) return window;
        }
        for (const auto child : children_of(display_, window)) pending.push_back(child);
    }
    return std::nullopt;
}

int X11Windows::open_menus() {
    int count = 0;
    for (const auto window : children_of(display_, DefaultRootWindow(display_))) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.override_redirect &&
            attributes.map_state == IsViewable && attributes.width > 40 && attributes.height > 40) {
            ++count;
        }
    }
    return count;
}

std::optional<::Window> X11Windows::active() {
    const auto value = cardinal(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
    if (!value || *value == 0) return std::nullopt;
    return static_cast<::Window>(*value);
}

void X11Windows::request_close(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void X11Windows::minimize(::Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XFlush(display_);
}

void X11Windows::activate(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager, as the user's own choice
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace quorvalen::e2e
