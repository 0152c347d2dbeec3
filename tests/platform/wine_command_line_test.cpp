// How far the process table follows the program path of a Wine process's command line: the
// components a path may have and the look-ups a process and a listing may spend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/fake_proc.hpp"
#include "platform/command_line_turns.hpp"
#include "platform/proc_process_table.hpp"
#include "platform/wine_process_image.hpp"
#include "shell/testing/test_shell.hpp"

using namespace std::string_literals;

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::FakeProc;

// A prefix whose programs run under another name (a hard link in store/), so only the command line
// names them as ".exe".
struct WineCommandLine : testing::FakeProcTable {
    fs::path prefix = dir.path() / "prefix";
    fs::path drive_c = prefix / "drive_c";
    std::string environment = "WINEPREFIX=" + prefix.string() + '\0';

    WineCommandLine() {
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(drive_c);
        fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
        fs::create_directories(dir.path() / "store");
    }

    // A Wine process that runs the program at `program` and names it `command_line`.
    void add_process(std::uint32_t pid, const fs::path& program, const std::string& command_line) {
        std::ofstream(program) << "MZ";
        const auto stored = dir.path() / "store" / std::to_string(pid);
        fs::create_hard_link(program, stored);
        proc.add({.pid = pid, .exe = wine64.string(), .maps = {FakeProc::map_line(stored)},
                  .cmdline = command_line + '\0', .environ = environment});
    }

    // C:\<name> reaches the program through links in drive_c whose targets begin with `dots` "./"
    // steps in all, each one look-up; a target holds at most 2,000 of them.
    std::string reached_through_dots(const std::string& name, std::size_t dots, const fs::path& program) {
        std::size_t hop = 0;
        std::string link = name;
        while (true) {
            const std::size_t here = std::min<std::size_t>(dots, 2000);
            dots -= here;
            std::string target;
            for (std::size_t i = 0; i < here; ++i) target += "./";
            const std::string next = name + "-" + std::to_string(++hop);
            target += dots == 0 ? program.filename().string() : next;
            fs::create_symlink(target, drive_c / link);
            if (dots == 0) return "C:\\" + name;
            link = next;
        }
    }

    std::vector<std::uint32_t> listed_ids() {
        std::vector<std::uint32_t> ids;
        const auto listed = table.list_running_applications();
        EXPECT_TRUE(listed);
        if (listed) {
            for (const auto& process : *listed) ids.push_back(process.processId);
        }
        return ids;
    }
};

// Nested folders as deep as a hostile command line likes, in lower case, so that each component
// needs the look-up that ignores letter case: a path of more components than the bound is not
// followed at all, however well the prefix matches it.
TEST_F(WineCommandLine, ADrivePathIsFollowedUpToItsBoundOfComponents) {
    fs::path folder = drive_c;
    std::string command_line = "C:";
    for (std::size_t depth = 1; depth < kMaxProgramPathComponents; ++depth) {
        folder /= "d";
        command_line += "\\D";
    }
    fs::create_directories(folder / "d");
    add_process(50, folder / "x.exe", command_line + "\\X.EXE");
    add_process(51, folder / "d" / "x.exe", command_line + "\\D\\X.EXE");

    // A search for each name needs more than a first turn.
    EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{});
    EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{50});
    EXPECT_EQ(table.inspect_process(51), std::nullopt);
}

// A first turn pays for a game's path and a search or two; a process that needs more has its full
// share in its next turn.
TEST_F(WineCommandLine, AProcessWhoseCommandLineNeedsMoreLookUpsThanItsShareIsLeftOut) {
    const std::size_t within = kMaxLookupsPerProcess * 9 / 10;
    const std::size_t beyond = kMaxLookupsPerProcess + 1;
    add_process(60, drive_c / "within.exe", reached_through_dots("within", within, drive_c / "within.exe"));
    add_process(61, drive_c / "beyond.exe", reached_through_dots("beyond", beyond, drive_c / "beyond.exe"));

    EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{});
    EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{60});
    EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{60});
    EXPECT_EQ(table.inspect_process(61), std::nullopt);
}

// Processes each within their own share, more of them than one listing's look-ups pay for: each
// listing keeps those it could pay for, in the order of their turns, and leaves the rest out of
// that listing only, so each is listed a pass later than the one before it, and stays listed; each
// of them alone is found.
TEST_F(WineCommandLine, ProcessesBeyondTheLookUpsOfAListingAreLeftOutOfThatListingOnly) {
    const std::size_t each = kMaxLookupsPerProcess * 9 / 10;
    const std::size_t count = kMaxLookupsPerPass / each + 1;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t pid = 70; pid < 70 + count; ++pid) {
        const std::string name = "game-" + std::to_string(pid);
        add_process(pid, drive_c / (name + ".exe"), reached_through_dots(name, each, drive_c / (name + ".exe")));
        ids.push_back(pid);
    }
    // A program that Wine maps by its own name costs no look-up and is always listed.
    const auto mapped = proc.file("games/Mapped.exe");
    proc.add({.pid = 99, .exe = wine64.string(), .maps = {FakeProc::map_line(mapped)}});

    // The first turns are too short for any of them; then one more has its turn in each listing,
    // and those listed once stay listed.
    std::vector<std::uint32_t> before{99};
    EXPECT_EQ(listed_ids(), before);
    for (std::size_t paid = 1; paid <= count; ++paid) {
        const auto now = listed_ids();
        EXPECT_EQ(now.size(), paid + 1) << "listing " << paid + 1;
        EXPECT_TRUE(std::ranges::includes(now, before)) << "listing " << paid + 1;
        before = now;
    }
    for (const auto pid : ids) EXPECT_TRUE(table.inspect_process(pid)) << pid;
}

// Processes whose command lines can never be paid for have full turns in rotation, one a pass
// here, and none of them keeps a process that needs more than a first turn waiting for longer
// than they are many.
TEST_F(WineCommandLine, ProcessesThatSpendTheirWholeShareTakeTurnsWithTheOthers) {
    const std::size_t spenders = 3;
    for (std::uint32_t pid = 80; pid < 80 + spenders; ++pid) {
        const std::string name = "spender-" + std::to_string(pid);
        add_process(pid, drive_c / (name + ".exe"),
                    reached_through_dots(name, kMaxLookupsPerProcess + 1, drive_c / (name + ".exe")));
    }
    add_process(90, drive_c / "game.exe", reached_through_dots("game", kFirstTurnLookups * 2, drive_c / "game.exe"));

    std::size_t first_listed = 0;
    for (std::size_t listing = 1; listing <= spenders + 4 && first_listed == 0; ++listing) {
        if (listed_ids() == std::vector<std::uint32_t>{90}) first_listed = listing;
    }
    EXPECT_GE(first_listed, 2u);
    EXPECT_LE(first_listed, spenders + 2);
    for (int listing = 0; listing < 3; ++listing) EXPECT_EQ(listed_ids(), std::vector<std::uint32_t>{90});
}

}  // namespace
}  // namespace quorvalen
