#pragma once
#include <string>

struct _XDisplay;

namespace quorvalen::e2e {

// Another X client than the program, which takes a key combination on the root window for itself
// (as a desktop's own shortcut would) and holds it until it ends.
class KeyGrabClient {
public:
    explicit KeyGrabClient(const std::string& display_name);
    ~KeyGrabClient();
    KeyGrabClient(const KeyGrabClient&) = delete;
    KeyGrabClient& operator=(const KeyGrabClient&) = delete;

    bool connected() const { return display_ != nullptr; }
    // False when another client holds the combination already (the server's BadAccess).
    // Xlib modifier masks and keysym (X11/X.h, X11/keysym.h).
    bool grab(unsigned int modifiers, unsigned long keysym);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace quorvalen::e2e
