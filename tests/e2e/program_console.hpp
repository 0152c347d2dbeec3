#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "child_process.hpp"

namespace quorvalen::e2e {

// A program started for one test user (see program_environment), and what its
// test page reports on the console under one tag ("...: CONSOLE LOG <tag> key=value").
class ProgramConsole {
public:
    ProgramConsole(const std::string& program, const std::string& display, const std::filesystem::path& home, const std::filesystem::path& settings,
                   std::string tag);

    bool started() const { return program_.started(); }
    ChildProcess& program() { return program_; }

    // Reads the console until `key` has been reported; false when the console ended or the
    // deadline passed first.
    bool wait_for(const std::string& key, std::chrono::steady_clock::time_point deadline);
    bool wait_for(const std::string& key, std::chrono::seconds limit) {
        return wait_for(key, std::chrono::steady_clock::now() + limit);
    }

    // Adds what the console still prints to the output, until it is quiet for `quiet` or ends.
    void read_rest(std::chrono::seconds quiet);

    // What was reported under each key; a key reported again keeps its first value.
    std::map<std::string, std::string>& seen() { return seen_; }
    // Every line read so far, for a failure's message.
    const std::string& output() const { return output_; }

private:
    ChildProcess program_;
    std::string tag_;
    std::map<std::string, std::string> seen_;
    std::string output_;
};

}  // namespace quorvalen::e2e
