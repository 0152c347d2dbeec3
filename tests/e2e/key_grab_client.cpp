#include "key_grab_client.hpp"

#include <X11/Xlib.h>

namespace quorvalen::e2e {
namespace {

// Xlib reports a request's error to one handler for the whole process; a test has no other user.
int refused_requests = 0;

int count_error(Display*, XErrorEvent*) {
    ++refused_requests;
    return 0;
}

}  // namespace

KeyGrabClient::KeyGrabClient(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {}

KeyGrabClient::~KeyGrabClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool KeyGrabClient::grab(unsigned int modifiers, unsigned long keysym) {
    const auto previous = XSetErrorHandler(count_error);
    refused_requests = 0;
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return refused_requests == 0;
}

}  // namespace quorvalen::e2e
