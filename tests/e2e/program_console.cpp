#include "program_console.hpp"

#include "program_environment.hpp"

namespace quorvalen::e2e {
namespace {

ChildProcess::Options console_options(const std::string& display, const std::filesystem::path& home,
                                      const std::filesystem::path& settings) {
    ChildProcess::Options options;
    options.capture_output = true;
    options.env = program_environment(display, home, settings);
    return options;
}

}  // namespace

ProgramConsole::ProgramConsole(const std::string& program, const std::string& display, const std::filesystem::path& home,
                               const std::filesystem::path& settings, std::string tag)
    : program_({program}, console_options(display, home, settings)), tag_(std::move(tag)) {}

bool ProgramConsole::wait_for(const std::string& key, std::chrono::steady_clock::time_point deadline) {
    while (!seen_.contains(key)) {
        const auto line = program_.read_line(deadline);
        if (!line) return false;
        output_ += *line + "\n";
        if (auto entry = console_entry(*line, tag_)) seen_.insert(std::move(*entry));
    }
    return true;
}

void ProgramConsole::read_rest(std::chrono::seconds quiet) {
    while (auto line = program_.read_line(std::chrono::steady_clock::now() + quiet)) output_ += *line + "\n";
}

}  // namespace quorvalen::e2e
