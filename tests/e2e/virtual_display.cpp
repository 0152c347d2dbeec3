#include "virtual_display.hpp"

#include <chrono>

namespace quorvalen::e2e {
namespace {

// An abstract socket: it goes with the bus, however the bus ends. The display number is unique
// while the display lives, and the bus lives no longer.
std::string session_bus_address(const std::string& display) {
    return "unix:abstract=quorvalen-test-bus-" + display.substr(display.find(':') + 1);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    using namespace std::chrono_literals;
    ChildProcess::Options server_options;
    server_options.report_fd = 3;
    server_options.stderr_file = "/dev/null";
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-noreset"},
        server_options);
    const auto number = server_->read_report_line(std::chrono::steady_clock::now() + 30s);
    if (!number || number->empty()) return;
    const std::string display = ":" + *number;

    session_bus_ = start_session_bus(display);
    if (!session_bus_) return;
    window_manager_ = start_window_manager(display);
    name_ = display;
}

std::unique_ptr<ChildProcess> start_session_bus(const std::string& display) {
    using namespace std::chrono_literals;
    ChildProcess::Options bus_options;
    bus_options.report_fd = 3;
    bus_options.stderr_file = "/dev/null";
    auto bus = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" QUORVALEN_E2E_SESSION_BUS_CONFIG, "--nofork",
                                 "--nopidfile", "--address=" + session_bus_address(display), "--print-address=3"},
        bus_options);
    const auto address = bus->read_report_line(std::chrono::steady_clock::now() + 30s);
    if (!address || address->empty()) return nullptr;
    return bus;
}

std::unique_ptr<ChildProcess> start_window_manager(const std::string& display) {
    ChildProcess::Options manager_options;
    manager_options.env = display_environment(display);
    manager_options.stderr_file = "/dev/null";
    return std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, manager_options);
}

std::map<std::string, std::string> display_environment(const std::string& display) {
    return {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", session_bus_address(display)}, {"NO_AT_BRIDGE", "1"}};
}

}  // namespace quorvalen::e2e
