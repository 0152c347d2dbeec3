// The built program with and without an overlay settings file: it starts and ends with 0 and
// leaves the file as it found it, since loading never writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "child_process.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPageScript = "console.log('OVERLAY page=' + location.href);";

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(VoiceOverlayStoreEndToEnd, TheProgramStartsAndEndsWithoutTouchingTheSettingsFile) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    struct Case {
        const char* label;
        std::optional<std::string> file;  // nullopt: none
    };
    const Case cases[] = {
        {"no settings file", std::nullopt},
        {"a version-1 file", "{\"version\":1,\"enabled\":false}\n"},
    };
    for (const auto& c : cases) {
        testing::TempDir home;
        const auto settings = home.path() / "test-settings.json";
        std::ofstream(settings) << Json{{"pageScript", kPageScript}}.dump();
        const auto file = home.path() / "config" / "example.quorvalen.app" / "voice-overlay-v1.json";
        if (c.file) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << *c.file;
        }

        ChildProcess::Options options;
        options.capture_output = true;
        options.env = program_environment(display.name(), home.path(), settings);
        ChildProcess program({QUORVALEN_PROGRAM}, options);
        ASSERT_TRUE(program.started()) << c.label;
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (output.find("OVERLAY page=quorvalen://localhost/index.html") == std::string::npos) {
            const auto line = program.read_line(deadline);
            ASSERT_TRUE(line.has_value()) << c.label << ": the start page did not load; output:\n" << output;
            output += *line + "\n";
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0)) << c.label;
        EXPECT_EQ(read_bytes(file), c.file) << c.label;
    }
}

}  // namespace
}  // namespace quorvalen::e2e
