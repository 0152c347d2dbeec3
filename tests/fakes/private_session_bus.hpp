#pragma once
#include <memory>
#include <string>

#include "e2e/child_process.hpp"

namespace quorvalen::testing {

// A session bus (dbus-daemon) of a test's own, with the display tests' bus rules: it starts no
// service on demand. It ends with the object, or with the test process.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    // Empty when the bus did not start.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<e2e::ChildProcess> daemon_;
    std::string address_;
};

}  // namespace quorvalen::testing
