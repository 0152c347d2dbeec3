// A stand-in for a game: one top-level window with the given title and client area, filled with
// one solid colour, that names its process in _NET_WM_PID, as toolkits do. Built with a ".exe"
// name, so the process table takes it for a program. Every button press it receives is reported
// on standard output as "press X Y" (window coordinates), so a test can tell that a click reached
// it. Runs until it is killed.
//
//   fake_game.exe TITLE X Y WIDTH HEIGHT [--colour=#RRGGBB] [--fullscreen] [--claim-pid=PID]
//
// --claim-pid names another process in _NET_WM_PID, as any X client may.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: fake_game.exe TITLE X Y WIDTH HEIGHT [--colour=#RRGGBB] [--fullscreen] [--claim-pid=PID]\n");
    return 2;
}

unsigned long pixel_of(Display* display, const std::string& name) {
    const int screen = DefaultScreen(display);
    XColor colour{};
    if (name.empty() || XParseColor(display, DefaultColormap(display, screen), name.c_str(), &colour) == 0 ||
        XAllocColor(display, DefaultColormap(display, screen), &colour) == 0) {
        return WhitePixel(display, screen);
    }
    return colour.pixel;
}

// Asked before the window is mapped, so the window manager maps it fullscreen at once.
void ask_for_fullscreen(Display* display, Window window) {
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return usage();
    std::string colour;
    bool fullscreen = false;
    long pid = ::getpid();
    for (int i = 6; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.starts_with("--colour=")) {
            colour = option.substr(9);
        } else if (option.starts_with("--claim-pid=")) {
            pid = std::atol(option.c_str() + 12);
        } else if (option == "--fullscreen") {
            fullscreen = true;
        } else {
            return usage();
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const auto width = static_cast<unsigned>(std::atoi(argv[4]));
    const auto height = static_cast<unsigned>(std::atoi(argv[5]));
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, width, height, 0, 0, pixel_of(display, colour));
    XStoreName(display, window, argv[1]);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Placed where asked, not where the window manager would choose.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, window, &hints);
    if (fullscreen) ask_for_fullscreen(display, window);
    XSelectInput(display, window, ButtonPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    XFlush(display);
    // A window manager that is still starting may drop the request: it is asked again until the
    // window shows.
    bool mapped = false;
    for (;;) {
        if (!mapped && XPending(display) == 0) {
            pollfd entry{ConnectionNumber(display), POLLIN, 0};
            if (::poll(&entry, 1, 2000) == 0) {
                XMapWindow(display, window);
                XFlush(display);
                continue;
            }
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) mapped = true;
        if (event.type == ButtonPress) {
            std::printf("press %d %d\n", event.xbutton.x, event.xbutton.y);
            std::fflush(stdout);
        }
    }
}
