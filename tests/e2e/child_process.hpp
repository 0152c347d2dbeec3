#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvalen::e2e {

// A program started in a process group of its own; the destructor kills the whole group, so a
// failing test leaves nothing running, and the program is killed when the test process dies.
class ChildProcess {
public:
    struct Options {
        std::map<std::string, std::string> env;
        // Standard output and standard error, merged, readable with read_line.
        bool capture_output = false;
        // Otherwise standard error goes here when set.
        std::string stderr_file;
        // A pipe whose write end the child inherits under this descriptor number.
        std::optional<int> report_fd;
    };

    ChildProcess(std::vector<std::string> argv, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // One line of the captured output (or of the report pipe), or nothing by the deadline.
    std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
    std::optional<std::string> read_report_line(std::chrono::steady_clock::time_point deadline);

    void signal(int number);
    // The exit status (or 128 + signal), or nothing by the deadline.
    std::optional<int> wait(std::chrono::steady_clock::time_point deadline);

private:
    static std::optional<std::string> read_line_from(int fd, std::string& buffer,
                                                     std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int report_fd_ = -1;
    std::string stdout_buffer_;
    std::string report_buffer_;
    std::optional<int> status_;
};

}  // namespace quorvalen::e2e
