#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace quorvalen::e2e {

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
    int out[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (options.capture_output && pipe2(out, O_CLOEXEC) != 0) return;
    if (options.report_fd && pipe2(report, O_CLOEXEC) != 0) return;

    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (!options.env.contains(name)) env_strings.push_back(text);
    }
    for (const auto& [name, value] : options.env) {
        if (!value.empty()) env_strings.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    for (auto& text : env_strings) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<char*> arg_pointers;
    for (auto& argument : argv) arg_pointers.push_back(argument.data());
    arg_pointers.push_back(nullptr);

    const pid_t test_process = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Should the test itself be killed, the program goes with it (and the program's own
        // helpers follow it).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test_process) _exit(127);
        setpgid(0, 0);
        if (out[1] >= 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
        }
        if (report[1] >= 0) dup2(report[1], *options.report_fd);
        if (out[1] < 0 && !options.stderr_file.empty()) {
            const int err = open(options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, STDERR_FILENO);
        }
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    if (out[1] >= 0) close(out[1]);
    if (report[1] >= 0) close(report[1]);
    stdout_fd_ = out[0];
    report_fd_ = report[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    } else if (pid_ > 0) {
        // The leader is gone; anything it left in its group goes too.
        kill(-pid_, SIGKILL);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (report_fd_ >= 0) close(report_fd_);
}

std::optional<std::string> ChildProcess::read_line_from(int fd, std::string& buffer,
                                                        std::chrono::steady_clock::time_point deadline) {
    while (true) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (fd < 0 || left.count() <= 0) return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t read_bytes = read(fd, chunk, sizeof chunk);
        if (read_bytes <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(read_bytes));
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline) {
    return read_line_from(stdout_fd_, stdout_buffer_, deadline);
}

std::optional<std::string> ChildProcess::read_report_line(std::chrono::steady_clock::time_point deadline) {
    return read_line_from(report_fd_, report_buffer_, deadline);
}

void ChildProcess::signal(int number) {
    if (pid_ > 0 && !status_) kill(pid_, number);
}

std::optional<int> ChildProcess::wait(std::chrono::steady_clock::time_point deadline) {
    while (!status_ && pid_ > 0) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

}  // namespace quorvalen::e2e
