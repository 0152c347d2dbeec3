#include "shell/plugins/updater/program_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "harness/hostile_files.hpp"
#include "shell/plugins/updater/elf_packages.hpp"
#include "shell/plugins/updater/program_elf.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::foreign_package;
using testing::native_package;

constexpr const char* kRunning = "/proc/self/exe";
constexpr const char* kBusy =
    "The update could not be installed: another installation is replacing the program's file right now.";

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every name in the folder: an install leaves the program and nothing beside it.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// A pipe whose readers block until every write end is closed: how a test lets child processes go at
// one moment.
struct Gate {
    int fds[2] = {-1, -1};
    Gate() { EXPECT_EQ(::pipe(fds), 0); }
    ~Gate() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void wait() const {
        char byte = 0;
        (void)!::read(fds[0], &byte, 1);
    }
};

int exit_code_of(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ProgramInstall, ReplacesTheProgramWithAnExecutableFileAndLeavesNothingBeside) {
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    ::chmod(program.c_str(), 0755);

    const auto package = native_package("new program");
    ASSERT_TRUE(install_program_file(program, package, kRunning));
    EXPECT_EQ(*read_whole_file(program), package);
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"quorvalen"});
    EXPECT_EQ(program_update_temp_prefix(program), ".quorvalen.update-");
}

TEST(ProgramInstall, SurvivesWhatIsLeftAtItsNames) {
    TempDir dir;
    const auto program = dir.path() / "bin" / "quorvalen";
    // The name every install used to share: whatever an older version left there stays as it is.
    testing::expect_safe_replacement({
        .target = program,
        .temp = program.parent_path() / ".quorvalen.update",
        .write = [&] { return install_program_file(program, native_package("new program"), kRunning); },
        .folder_at_target_text = "The update could not be installed: Is a directory (os error 21)",
        .file_mode = 0755,
        .owns_folder = false,
        .owns_temp_name = false,
    });
}

TEST(ProgramInstall, FailureLeavesTheInstalledProgramUntouched) {
    TempDir dir;
    // The rename cannot replace a folder that stands where the program should be.
    const auto folder_program = dir.path() / "in-the-way";
    std::filesystem::create_directory(folder_program);
    write(folder_program / "kept", "kept");
    const auto replaced = install_program_file(folder_program, native_package("new program"), kRunning);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("The update could not be installed: ")) << replaced.error();
    EXPECT_EQ(*read_whole_file(folder_program / "kept"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in-the-way"});

    // No folder to write the temporary into.
    const auto missing = install_program_file(dir.path() / "missing" / "quorvalen", native_package("x"), kRunning);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The update could not be installed: No such file or directory (os error 2)");

    EXPECT_EQ(install_program_file({}, native_package("x"), kRunning).error(),
              "The update could not be installed: the program's file is unknown.");
}

TEST(ProgramInstall, OnlyAProgramOfTheRunningProgramsClassAndMachineIsInstalled) {
    const std::string here = elf_target_text(*elf_target(testing::own_elf_header()));
    struct Case {
        const char* name;
        std::string package;
        std::string expected;  // empty: installed
    };
    const Case cases[] = {
        {"this machine's program", native_package("new program"), ""},
        {"aarch64", foreign_package(2, 1, 183, "new program"),
         "the package is a program for aarch64 (64-bit, little-endian), and this Quorvalen runs on " + here + "."},
        {"32-bit i386", foreign_package(1, 1, 3, "new program"),
         "the package is a program for i386 (32-bit, little-endian), and this Quorvalen runs on " + here + "."},
        {"this machine's number, 32-bit", foreign_package(1, 1, elf_target(testing::own_elf_header())->machine, "x"),
         "the package is a program for " +
             elf_target_text({1, 1, elf_target(testing::own_elf_header())->machine}) + ", and this Quorvalen runs on " +
             here + "."},
        {"big-endian s390x", foreign_package(2, 2, 22, "new program"),
         "the package is a program for s390x (64-bit, big-endian), and this Quorvalen runs on " + here + "."},
        {"an unnamed machine", foreign_package(2, 1, 0x1234, "new program"),
         "the package is a program for machine 4660 (64-bit, little-endian), and this Quorvalen runs on " + here + "."},
        {"a shell script", "#!/bin/sh\necho new program\n", "the package is not a Linux (ELF) program."},
        {"an ELF header cut short", testing::own_elf_header().substr(0, 19), "the package is not a Linux (ELF) program."},
        {"an unknown word size", foreign_package(3, 1, 62, "x"), "the package is not a Linux (ELF) program."},
        {"nothing", "", "the package is not a Linux (ELF) program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto program = dir.path() / "quorvalen";
        write(program, "old program");
        const auto installed = install_program_file(program, c.package, kRunning);
        if (c.expected.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(*read_whole_file(program), c.package);
        } else {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "The update could not be installed: " + c.expected);
            EXPECT_EQ(*read_whole_file(program), "old program");
        }
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"quorvalen"});
    }

    // Without the running program's own header nothing can be checked, so nothing is installed.
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    write(dir.path() / "not-a-program", "plain text");
    EXPECT_EQ(install_program_file(program, native_package("x"), dir.path() / "not-a-program").error(),
              "The update could not be installed: the running program's own file is not an ELF program.");
    EXPECT_EQ(*read_whole_file(program), "old program");
}

TEST(ProgramInstall, WhileOneInstallerHoldsTheProgramsFolderEveryOtherIsRefused) {
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    const auto first = native_package("first");
    const auto second = native_package("second");

    struct Case {
        const char* name;
        bool second_in_another_process;
    };
    for (const auto& c : {Case{"the install called twice in one process", false},
                          Case{"a second program installing at the same time", true}}) {
        SCOPED_TRACE(c.name);
        auto staged = stage_program_file(program, first, kRunning);
        ASSERT_TRUE(staged) << staged.error();
        if (c.second_in_another_process) {
            const pid_t other = ::fork();
            if (other == 0) {
                const auto refused = install_program_file(program, second, kRunning);
                ::_exit(!refused && refused.error() == kBusy ? 0 : 1);
            }
            ASSERT_GT(other, 0);
            EXPECT_EQ(exit_code_of(other), 0) << "the other process was not refused";
        } else {
            const auto refused = install_program_file(program, second, kRunning);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), kBusy);
        }
        ASSERT_TRUE(staged->replace());
        staged->settle();
        EXPECT_EQ(*read_whole_file(program), first);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"quorvalen"});
    }

    // Once the first has let go, the next install goes ahead.
    ASSERT_TRUE(install_program_file(program, second, kRunning));
    EXPECT_EQ(*read_whole_file(program), second);
}

TEST(ProgramInstall, TwoProgramsInstallingAtOnceNeverMixTheirBytes) {
    constexpr int kRounds = 12;
    int both_installed = 0;
    int one_refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const auto program = dir.path() / "quorvalen";
        write(program, "old program");
        // Large enough that writing one takes a while, each all one byte so a mix shows.
        const std::string packages[2] = {native_package(std::string(8 << 20, 'a')),
                                         native_package(std::string(8 << 20, 'b'))};
        Gate start;
        pid_t children[2] = {};
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            if (children[i] == 0) {
                ::close(start.fds[1]);  // or the gate never opens
                start.wait();
                const auto installed = install_program_file(program, packages[i], kRunning);
                ::_exit(installed ? 0 : installed.error() == kBusy ? 1 : 2);
            }
            ASSERT_GT(children[i], 0);
        }
        ::close(start.fds[1]);  // both go
        start.fds[1] = -1;
        const int codes[2] = {exit_code_of(children[0]), exit_code_of(children[1])};
        const auto now = read_whole_file(program, std::size_t{64} << 20);
        ASSERT_TRUE(now) << now.error();
        // Whoever answered OK put all of its own bytes there; a refused one changed nothing.
        std::set<std::string> allowed;
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(codes[i] == 0 || codes[i] == 1) << "child " << i << " ended with " << codes[i];
            if (codes[i] == 0) allowed.insert(packages[i]);
        }
        ASSERT_FALSE(allowed.empty());
        EXPECT_TRUE(allowed.contains(*now)) << "the program file holds a mix of both packages";
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"quorvalen"});
        (codes[0] == 0 && codes[1] == 0 ? both_installed : one_refused) += 1;
    }
    std::printf("[ figure ] %d rounds of two processes installing at once: %d with one refused as busy, %d one "
                "after the other, 0 mixed\n",
                kRounds, one_refused, both_installed);
}

}  // namespace
}  // namespace quorvalen
