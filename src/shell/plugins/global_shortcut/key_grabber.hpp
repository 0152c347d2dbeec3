#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/plugins/accelerator.hpp"
#include "support/result.hpp"

namespace quorvalen {

enum class KeyState { Pressed, Released };

enum class GrabRefusal {
    // Another program holds the combination.
    Taken,
    // No key of the keyboard gives the combination's key.
    NoSuchKey,
    // Any other failure; the detail says which.
    Failed,
};

struct GrabError {
    GrabRefusal kind;
    std::string detail;
};

// The desktop's key grabs: a combination taken for the program whichever window has the focus.
class KeyGrabber {
public:
    virtual ~KeyGrabber() = default;
    // Holds with Caps Lock and Num Lock on or off alike.
    virtual std::expected<void, GrabError> grab(const Accelerator& accelerator) = 0;
    // A combination not grabbed is no error.
    virtual void release(const Accelerator& accelerator) = 0;
};

// Hears every press and release of a grabbed combination (a held key's repeats are no new press),
// on the grabber's own thread.
using KeyGrabListener = std::function<void(const Accelerator& accelerator, KeyState state)>;

// Connects to the desktop; the error is the text a page is given.
using KeyGrabberConnector = std::function<Result<std::unique_ptr<KeyGrabber>>(KeyGrabListener listener)>;

}  // namespace quorvalen
