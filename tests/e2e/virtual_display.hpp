#pragma once
#include <map>
#include <memory>
#include <string>

#include "child_process.hpp"

namespace quorvalen::e2e {

// An Xvfb server on a display number it picks itself, with openbox managing its windows and a
// session bus of its own for the programs shown on it. All three end with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    bool ready() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::unique_ptr<ChildProcess> session_bus_;
    std::string name_;
};

// The parts every test display has beside its X server, ending with the returned objects: a session
// bus of its own for the programs shown on it (null when it did not start), and openbox.
std::unique_ptr<ChildProcess> start_session_bus(const std::string& display);
std::unique_ptr<ChildProcess> start_window_manager(const std::string& display);

// What a program shown on `display` (":N") finds in its environment: the display, the display's
// session bus, so that nothing launches a bus of its own that outlives the test, and no
// accessibility bridge.
std::map<std::string, std::string> display_environment(const std::string& display);

}  // namespace quorvalen::e2e
