// The program beside a process that keeps its memory-map lock taken, whose /proc reads wait for
// seconds: SIGTERM ends it within 2 s even while a read of that process is out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "fakes/map_lock_holders.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// True while a thread of `process` that reads other processes' /proc entries (the detector, or
// the readers that read for it) waits in the kernel ('D': the map lock of the process it reads).
bool reading_held_process(pid_t process) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "ga-detector" && name != "proc-reader") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'D') return true;
    }
    return false;
}

TEST(MapLockExit, TheProgramEndsWithinTwoSecondsOfSigtermWhileAReadOfAHeldProcessIsOut) {
    const VirtualDisplay display;
    ASSERT_TRUE(display.ready());
    // Its reads wait longest with a large mapping; it ends by itself after two minutes at most.
    const testing::MapLockHolder holder("C:\\Games\\Held\\Held.exe", 120, 512);
    ASSERT_GT(holder.pid(), 0);

    const testing::TempDir home;
    const auto settings = home.path() / "test-settings.json";
    std::ofstream(settings) << "{}";
    ChildProcess::Options options;
    options.env = program_environment(display.name(), home.path(), settings);
    ChildProcess program({QUORVALEN_PROGRAM}, options);
    ASSERT_TRUE(program.started());

    // The detector reads the holder as soon as it starts, and every 5 s after.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < give_up) {
        held = reading_held_process(program.pid());
        if (!held) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(held) << "no read of the held process was seen waiting";

    program.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const auto status = program.wait(signalled + 60s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    RecordProperty("ms_after_sigterm", static_cast<int>(took_ms));
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_LT(took, 2s) << "the program ended " << std::chrono::duration<double>(took).count() << " s after SIGTERM";
}

}  // namespace
}  // namespace quorvalen::e2e
