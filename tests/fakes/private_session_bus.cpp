#include "fakes/private_session_bus.hpp"

#include <chrono>

namespace quorvalen::testing {

PrivateSessionBus::PrivateSessionBus() {
    using namespace std::chrono_literals;
    e2e::ChildProcess::Options options;
    options.report_fd = 3;
    options.stderr_file = "/dev/null";
    daemon_ = std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" QUORVALEN_SESSION_BUS_CONFIG, "--nofork",
                                 "--nopidfile", "--print-address=3"},
        options);
    address_ = daemon_->read_report_line(std::chrono::steady_clock::now() + 30s).value_or("");
}

}  // namespace quorvalen::testing
