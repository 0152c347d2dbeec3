#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvalen::e2e {

// A test's own connection to the virtual display, to look at and act on the program's windows
// the way a window manager or the user would.
class X11Windows {
public:
    explicit X11Windows(const std::string& display_name);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool connected() const { return display_ != nullptr; }
    Display* display() const { return display_; }
    // Whether the window manager has finished its start: it has published its client list. A
    // window mapped before that may never be managed.
    bool window_manager_ready();
    // The managed top-level window of the process with this title.
    std::optional<::Window> find(pid_t pid, const std::string& title);
    // Whether the window manager lists the window among its clients: a taskbar or pager entry.
    bool listed(::Window window);
    bool viewable(::Window window);
    struct Box {
        int x, y, width, height;
        bool operator==(const Box&) const = default;
    };
    // The client area in root coordinates.
    std::optional<Box> geometry(::Window window);
    // Asks the window manager to move and resize the window, as a drag would.
    void move_resize(::Window window, const Box& box);
    std::optional<::Window> active();
    // A window anywhere in the tree whose WM_CLASS class is `class_name` (tray icons live inside
    // the tray's panel, not among the managed windows).
    std::optional<::Window> find_by_class(const std::string& class_name);
    // Mapped override-redirect top-level windows larger than a tooltip: open menus.
    int open_menus();
    // What the window manager's close button does.
    void request_close(::Window window);
    void minimize(::Window window);
    // Gives the focus to another client, as clicking elsewhere would.
    void activate(::Window window);

private:
    std::optional<unsigned long> cardinal(::Window window, const char* property);
    // The window manager's _NET_CLIENT_LIST; none before it published one.
    std::optional<std::vector<::Window>> client_list();

    Display* display_ = nullptr;
};

// The window's children, from the bottom of their stack to the top.
std::vector<::Window> children_of(Display* display, ::Window parent);

// Polls `condition` every 50 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace quorvalen::e2e
