#include "virtual_display.hpp"

#include <chrono>

namespace quorvalen::e2e {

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
    name_ = ":" + *number;

    ChildProcess::Options manager_options;
    manager_options.env["DISPLAY"] = name_;
    manager_options.stderr_file = "/dev/null";
    window_manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, manager_options);
}

}  // namespace quorvalen::e2e
