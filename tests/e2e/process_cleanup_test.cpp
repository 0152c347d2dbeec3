// A display test leaves no process behind, whether it ends or is killed (as a ctest time-out or a
// SIGTERM to ctest kills it): its session runs in a process of its own (display_session), marked
// through the environment that every process it starts inherits, and no marked process may
// outlast it by more than a few seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "child_process.hpp"
#include "process_tree.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMark = "QUORVALEN_TEST_SESSION_MARK";

std::string listing(const std::vector<MarkedProcess>& processes) {
    std::string text;
    for (const auto& process : processes) text += std::to_string(process.pid) + " " + process.command_line + "\n";
    return text;
}

TEST(ProcessCleanup, ADisplayTestLeavesNothingRunningWhetherItEndsOrIsKilled) {
    struct Case {
        const char* name;
        int signal;  // 0: the session ends by itself
    };
    for (const auto& [name, signal] : {Case{"ends", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGKILL", SIGKILL}}) {
        SCOPED_TRACE(name);
        const std::string mark = std::to_string(::getpid()) + "-" + name;
        ASSERT_TRUE(marked_processes(kMark, mark).empty());

        ChildProcess::Options options;
        options.capture_output = true;
        options.env[kMark] = mark;
        std::vector<std::string> argv = {QUORVALEN_DISPLAY_SESSION};
        if (signal != 0) argv.push_back("--hold");
        ChildProcess session(argv, options);
        ASSERT_TRUE(session.started());
        const auto ready_by = std::chrono::steady_clock::now() + 120s;
        std::optional<std::string> line;
        while ((line = session.read_line(ready_by)) && *line != "ready") {
        }
        ASSERT_TRUE(line.has_value()) << "the session did not start";
        if (signal != 0) {
            // The mark reaches the whole session, down to the engine processes of the program.
            const auto running = marked_processes(kMark, mark);
            const auto runs = [&](std::string_view program) {
                return std::ranges::any_of(running, [&](const MarkedProcess& process) {
                    return process.command_line.find(program) != std::string::npos;
                });
            };
            EXPECT_TRUE(runs("Xvfb") && runs("dbus-daemon") && runs("WebKitWebProcess")) << listing(running);
            session.signal(signal);
        }
        ASSERT_TRUE(session.wait(std::chrono::steady_clock::now() + 60s).has_value());
        std::vector<MarkedProcess> left;
        EXPECT_TRUE(eventually([&] { return (left = marked_processes(kMark, mark)).empty(); }, 15s))
            << "left running:\n" << listing(left);
    }
}

}  // namespace
}  // namespace quorvalen::e2e
