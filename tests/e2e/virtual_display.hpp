#pragma once
#include <memory>
#include <string>

#include "child_process.hpp"

namespace quorvalen::e2e {

// An Xvfb server on a display number it picks itself, with openbox managing its windows.
class VirtualDisplay {
public:
    VirtualDisplay();
    bool ready() const { return !name_.empty(); }
    // ":N"
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::string name_;
};

}  // namespace quorvalen::e2e
