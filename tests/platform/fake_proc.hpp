#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "platform/proc_process_table.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::testing {

// Builds a /proc-like tree whose entries point at real files under the same temporary root, so the
// inspector's device and inode checks see the real values. Each maps line gets its map_files link,
// named as the kernel names it (addresses without leading zeros), whose text is the line's path.
class FakeProc {
public:
    explicit FakeProc(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(proc());
    }

    std::filesystem::path proc() const { return root_ / "proc"; }

    // A regular file at root/<relative>.
    std::filesystem::path file(const std::string& relative) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << relative;
        return path;
    }

    struct Process {
        std::uint32_t pid;
        std::string comm = "proc";
        char state = 'S';
        std::uint32_t parent = 1;
        std::uint64_t start_ticks = 500;
        std::uint64_t flags = 0;
        std::uint64_t user_ticks = 0;
        std::uint64_t system_ticks = 0;
        std::string exe;  // symlink target; empty: no link (kernel thread, unreadable)
        std::vector<std::string> maps;
        std::string cmdline;  // raw bytes, NUL separated
        std::string environ;
    };

    void add(const Process& p) const {
        const auto dir = proc() / std::to_string(p.pid);
        std::filesystem::create_directories(dir);
        std::string stat = std::to_string(p.pid) + " (" + p.comm + ") " + p.state + " " + std::to_string(p.parent) +
                           " 1 1 0 -1 " + std::to_string(p.flags) + " 0 0 0 0 " + std::to_string(p.user_ticks) + " " +
                           std::to_string(p.system_ticks) + " 0 0 20 0 1 0 " + std::to_string(p.start_ticks) +
                           " 1000 100\n";
        std::ofstream(dir / "stat") << stat;
        if (!p.exe.empty()) std::filesystem::create_symlink(p.exe, dir / "exe");
        std::ofstream maps(dir / "maps");
        for (const auto& line : p.maps) {
            maps << line << '\n';
            std::filesystem::create_directories(dir / "map_files");
            std::filesystem::create_symlink(line.substr(line.find('/')), dir / "map_files" / map_files_name(line));
        }
        std::ofstream(dir / "cmdline", std::ios::binary) << p.cmdline;
        std::ofstream(dir / "environ", std::ios::binary) << p.environ;
    }

    // A maps line mapping the file at offset 0, with the file's real device and inode.
    static std::string map_line(const std::filesystem::path& file, const char* address = "140000000-140001000",
                                const std::string& suffix = "") {
        struct stat info {};
        ::stat(file.c_str(), &info);
        char device[32];
        std::snprintf(device, sizeof device, "%02x:%02x", major(info.st_dev), minor(info.st_dev));
        return std::string(address) + " r--p 00000000 " + device + " " + std::to_string(info.st_ino) +
               "                   " + file.string() + suffix;
    }

private:
    static std::string map_files_name(const std::string& line) {
        const auto range = line.substr(0, line.find(' '));
        const auto dash = range.find('-');
        const auto unpadded = [](std::string hex) {
            const auto first = hex.find_first_not_of('0');
            return first == std::string::npos ? std::string("0") : hex.substr(first);
        };
        return unpadded(range.substr(0, dash)) + "-" + unpadded(range.substr(dash + 1));
    }

    std::filesystem::path root_;
};

// Booted at Unix time 1,700,000,000 s, in 100 ns units since 1601.
inline constexpr std::uint64_t kFakeBoot = 133'444'736'000'000'000ull;

// A fake /proc in a temporary folder and the process table that reads it as process 4242 of a
// machine booted at kFakeBoot, with a Wine loader to point processes at. Its clock stands still, so
// a loaded machine cuts no listing short.
struct FakeProcTable : ::testing::Test {
    TempDir dir;
    FakeProc proc{dir.path()};
    ProcProcessTable table{{.proc_root = proc.proc(),
                            .own_process_id = 4242,
                            .boot_creation_time = kFakeBoot,
                            .clock = std::make_shared<FakeClock>()}};
    std::filesystem::path wine64 = proc.file("usr/lib/wine/wine64");
};

}  // namespace quorvalen::testing
