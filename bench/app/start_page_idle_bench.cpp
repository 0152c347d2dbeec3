// What the start page costs while it waits for the user: the real program on its own virtual
// display, both routes offline, its CPU time and that of every process it started (the web
// engine's) over 60 s with window main shown, then over 60 s hidden to the tray, in the same run.
// Prints both as a share of one core; the shown figure is the one that counts.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "process_tree.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace {

using namespace quorvalen;
using namespace quorvalen::e2e;
using namespace std::chrono_literals;

// The start page gives up on the update check at once (no update key in this build) and on the
// two routes within a few seconds; this leaves it well settled in its waiting state.
constexpr auto kSettle = 30s;
constexpr auto kWindow = 60s;

struct Sample {
    std::map<std::string, std::uint64_t> ticks_by_name;
    std::uint64_t total = 0;
};

Sample sample(pid_t program) {
    Sample taken;
    for (const auto& process : process_tree(program)) {
        const auto ticks = process.stat.user_ticks + process.stat.system_ticks;
        taken.ticks_by_name[process.stat.name] += ticks;
        taken.total += ticks;
    }
    return taken;
}

// Samples the tree over one measuring window and prints its share of one core, in percent, in all
// and per process name.
double measure(const char* what, pid_t program) {
    const auto start = std::chrono::steady_clock::now();
    const auto before = sample(program);
    std::this_thread::sleep_for(kWindow);
    const auto after = sample(program);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto percent = [&](std::uint64_t ticks) { return 100.0 * ticks / ticks_per_second / elapsed.count(); };
    std::printf("%s: %.2f %% of one core", what, percent(after.total - before.total));
    const char* separator = " (";
    for (const auto& [name, ticks] : after.ticks_by_name) {
        const auto earlier = before.ticks_by_name.find(name);
        const auto used = ticks - (earlier == before.ticks_by_name.end() ? 0 : earlier->second);
        std::printf("%s%s %.2f %%", separator, name.c_str(), percent(used));
        separator = ", ";
    }
    std::printf(")\n");
    return percent(after.total - before.total);
}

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
    options.env = program_environment(display.name(), home.path(), "");
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "";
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

    const double shown = measure("start page shown", program.pid());
    // Close to tray is on by default: closing window main hides it.
    x.request_close(*main);
    if (!eventually([&] { return !x.viewable(*main); }, 30s)) {
        std::fputs("start_page_idle_bench: window main did not hide\n", stderr);
        return 1;
    }
    std::this_thread::sleep_for(5s);
    const double hidden = measure("hidden to the tray", program.pid());
    std::printf(
        "start_page_idle: shown %.2f %% of one core, hidden %.2f %%, shown - hidden %.2f %% (goal: shown <= 2 %%)\n",
        shown, hidden, shown - hidden);
    std::puts("overlay page: not measured, the program creates no overlay window yet");

    program.signal(SIGTERM);
    program.wait(std::chrono::steady_clock::now() + 30s);
    return 0;
}
