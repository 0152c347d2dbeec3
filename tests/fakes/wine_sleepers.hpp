#pragma once
// Processes that the live process table takes for Wine's: the wine sleeper, started with the
// command line and environment a test gives it. Each ends with its owner, and with the test
// process if that is killed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/ready_children.hpp"

extern char** environ;

namespace quorvalen::testing {

class WineSleeper {
public:
    // Runs the sleeper as `argv0` with `extra_environment` before this process's environment, mapping
    // `mapped` unless empty, `mappings` times; returns once it runs and has mapped it (pid() <= 0
    // when it failed). Its stack limit lets its environment take up to 16 MiB.
    WineSleeper(const std::string& argv0, const std::vector<std::string>& extra_environment,
                const std::filesystem::path& mapped = {}, int mappings = 1) {
        std::vector<std::string> environment(extra_environment);
        for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string first = argv0;
        std::string file = mapped.string();
        std::string count = std::to_string(mappings);
        std::vector<char*> argv{first.data()};
        if (!file.empty()) argv.push_back(file.data());
        if (!file.empty() && mappings != 1) argv.push_back(count.data());
        argv.push_back(nullptr);
        pid_ = start_ready_child(QUORVALEN_TEST_WINE_SLEEPER, argv, envp, rlim_t{64} << 20);
    }
    WineSleeper(const WineSleeper&) = delete;
    WineSleeper& operator=(const WineSleeper&) = delete;
    ~WineSleeper() { end_child(pid_); }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A Wine prefix in `folder`, with its drive C, and the environment that names it.
struct WinePrefix {
    explicit WinePrefix(const std::filesystem::path& folder)
        : path(std::filesystem::canonical(folder) / "prefix"), drive_c(path / "drive_c") {
        std::filesystem::create_directories(path / "dosdevices");
        std::filesystem::create_directories(drive_c);
        std::filesystem::create_symlink("../drive_c", path / "dosdevices/c:");
    }

    std::vector<std::string> environment() const { return {"WINEPREFIX=" + path.string()}; }

    // `count` empty files in `folder`, with names of `length` characters.
    static void fill(const std::filesystem::path& folder, int count, std::size_t length) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            auto name = std::to_string(i);
            name.resize(length, 'f');
            std::ofstream(folder / name);
        }
    }

    std::filesystem::path path;
    std::filesystem::path drive_c;
};

}  // namespace quorvalen::testing
