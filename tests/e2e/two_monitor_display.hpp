#pragma once
#include <memory>
#include <string>

#include "child_process.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::e2e {

// An X server with two monitors side by side, which Xvfb cannot give: Xorg with the dummy video
// driver, its first two outputs set up through RandR (DUMMY0 at 0,0 1280x1024 and DUMMY1 at
// 1280,0 1024x768, the primary one), openbox managing its windows and a session bus of its own,
// as on a VirtualDisplay.
class TwoMonitorDisplay {
public:
    TwoMonitorDisplay();
    // Empty when ready; otherwise what went wrong.
    const std::string& failure() const { return failure_; }
    // ":N"
    const std::string& name() const { return name_; }
    // Puts the pointer at this screen position, as the user would.
    bool move_pointer(int x, int y) const;

private:
    testing::TempDir folder_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> session_bus_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::string name_;
    std::string failure_;
};

}  // namespace quorvalen::e2e
