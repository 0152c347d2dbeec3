// What the start page costs while it waits for the user: the real program on its own virtual
// display, both routes offline, its CPU time and that of every process it started (the web
// engine's) over 60 s with window main shown, then over 60 s hidden to the tray, in the same run.
// Prints both as a share of one core; the shown figure is the one that counts.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "tree_cpu_share.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace quorvalen::bench;
using namespace std::chrono_literals;

// The start page gives up on the update check at once (no update key in this build) and on the
// two routes within a few seconds; this leaves it well settled in its waiting state.
constexpr auto kSettle = 30s;
constexpr auto kWindow = 60s;

}  // namespace

int main() {
    VirtualDisplay display;
    if (!display.ready()) {
        std::fputs("start_page_idle_bench: Xvfb did not start\n", stderr);
        return 1;
    }
    X11Windows x(display.name());
    testing::TempDir home;
    ChildProcess::Options options;
    // The display's own session bus and no accessibility bridge: nothing starts a bus of its own
    // that would outlive the benchmark.
    options.env = program_environment(display.name(), home.path(), "");
    options.stderr_file = (home.path() / "program-stderr.txt").string();
    ChildProcess program({QUORVALEN_PROGRAM}, options);
    if (!program.started() || !x.connected()) {
        std::fputs("start_page_idle_bench: the program did not start\n", stderr);
        return 1;
    }
    std::optional<::Window> main;
    if (!eventually([&] { return (main = x.find(program.pid(), "Quorvalen")).has_value() && x.viewable(*main); },
                    60s)) {
        std::fputs("start_page_idle_bench: window main did not show\n", stderr);
        return 1;
    }
    std::this_thread::sleep_for(kSettle);

    const auto shown = measure_tree(program.pid(), kWindow);
    print_share("start page shown", shown);
    // Close to tray is on by default: closing window main hides it.
    x.request_close(*main);
    if (!eventually([&] { return !x.viewable(*main); }, 30s)) {
        std::fputs("start_page_idle_bench: window main did not hide\n", stderr);
        return 1;
    }
    std::this_thread::sleep_for(5s);
    const auto hidden = measure_tree(program.pid(), kWindow);
    print_share("hidden to the tray", hidden);
    std::printf(
        "start_page_idle: shown %.2f %% of one core, hidden %.2f %%, shown - hidden %.2f %% (goal: shown <= 2 %%)\n",
        shown.total, hidden.total, shown.total - hidden.total);

    program.signal(SIGTERM);
    program.wait(std::chrono::steady_clock::now() + 30s);
    return 0;
}
