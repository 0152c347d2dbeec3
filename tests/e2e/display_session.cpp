// A display test's whole session, as process_cleanup_test needs it in a process of its own: a
// virtual display and the program showing its start page. Prints "ready" once the page has loaded,
// then ends, or with --hold waits (two minutes at most) for the test to kill it.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string_view>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

int main(int argc, char** argv) {
    using namespace quorvalen;
    using namespace std::chrono_literals;
    const bool hold = argc > 1 && std::string_view(argv[1]) == "--hold";

    e2e::VirtualDisplay display;
    if (!display.ready()) return 2;
    testing::TempDir home;
    const auto settings = home.path() / "test-settings.json";
    std::ofstream(settings) << Json{{"pageScript", "console.log('SESSION page=' + location.href)"}}.dump();
    e2e::ChildProcess::Options options;
    options.capture_output = true;
    options.env = e2e::program_environment(display.name(), home.path(), settings);
    e2e::ChildProcess program({QUORVALEN_PROGRAM}, options);

    const auto loaded_by = std::chrono::steady_clock::now() + 90s;
    while (true) {
        const auto line = program.read_line(loaded_by);
        if (!line) return 3;
        if (e2e::console_entry(*line, "SESSION")) break;
    }
    std::cout << "ready" << std::endl;
    if (hold) {
        // Reading on keeps the program from blocking on a full pipe.
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (program.read_line(until)) {
        }
    }
    return 0;
}
