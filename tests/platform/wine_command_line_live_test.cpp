// Command lines of Wine processes as the listing resolves them from the live /proc folders, beside
// other processes that any local user can start: whatever those spend, a game still has its turn,
// and a search is paid for by what it reads, not by the few entries it returns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "fakes/fake_clock.hpp"
#include "fakes/map_lock_holders.hpp"
#include "fakes/wine_sleepers.hpp"
#include "platform/proc_process_table.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::WineSleeper;

// A prefix, and a table that reads the live /proc folders of the test's own processes: a folder
// of links to them stands for /proc, so that Wine processes that other tests run at the same time
// take no turns from these. Its clock stands still, so a loaded machine cuts no pass short.
struct LiveWineCommandLines : ::testing::Test {
    testing::TempDir dir;
    testing::WinePrefix prefix{dir.path()};
    fs::path drive_c = prefix.drive_c;
    std::vector<std::string> environment = prefix.environment();
    fs::path proc_view = dir.path() / "proc";
    ProcProcessTable table{{.proc_root = proc_view,
                            .own_process_id = static_cast<std::uint32_t>(::getpid()),
                            .boot_creation_time = kUnixEpochCreationTime,
                            .clock = std::make_shared<testing::FakeClock>()}};

    LiveWineCommandLines() {
        fs::create_directories(dir.path() / "store");
        fs::create_directories(proc_view);
    }

    // Starts a sleeper and lets the table see it.
    std::unique_ptr<WineSleeper> start(const std::string& argv0, const fs::path& mapped = {}) {
        auto sleeper = std::make_unique<WineSleeper>(argv0, environment, mapped);
        if (sleeper->pid() > 0) show(sleeper->pid());
        return sleeper;
    }
    void show(pid_t process) {
        const auto id = std::to_string(process);
        fs::create_directory_symlink("/proc/" + id, proc_view / id);
    }

    // The program at `program`, which its process maps under another name, so that only its
    // command line names it as ".exe".
    fs::path stored_copy(const fs::path& program) {
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "MZ";
        const auto stored = dir.path() / "store" / std::to_string(stored_++);
        fs::create_hard_link(program, stored);
        return stored;
    }

    // Whether each of `processes` is listed, in each of `passes` listings of `lister`.
    std::vector<std::vector<bool>> listed(std::span<const WineSleeper* const> processes, int passes) {
        return listed_by(table, processes, passes);
    }
    // The same by a table on the real clock, whose passes end on their time bound as the program's do.
    std::vector<std::vector<bool>> listed_on_the_clock(std::span<const WineSleeper* const> processes, int passes) {
        const ProcProcessTable timed{{.proc_root = proc_view,
                                      .own_process_id = static_cast<std::uint32_t>(::getpid()),
                                      .boot_creation_time = kUnixEpochCreationTime}};
        return listed_by(timed, processes, passes);
    }
    static std::vector<std::vector<bool>> listed_by(const ProcProcessTable& lister,
                                                    std::span<const WineSleeper* const> processes, int passes) {
        std::vector<std::vector<bool>> seen;
        for (int pass = 0; pass < passes; ++pass) {
            const auto listing = lister.list_running_applications();
            EXPECT_TRUE(listing);
            std::vector<bool> row;
            for (const auto* process : processes) {
                row.push_back(listing && std::ranges::any_of(*listing, [&](const InspectedProcess& found) {
                                  return found.processId == static_cast<std::uint32_t>(process->pid());
                              }));
            }
            seen.push_back(row);
        }
        return seen;
    }

    int stored_ = 0;
};

// Sleepers under Wine's name whose command line asks for a name missing from a folder of 5,000
// entries spend each look-up they are given; started before a game that only its command line
// names, they once took every look-up of every pass. Now the game is listed from the second pass
// on, and stays listed.
TEST_F(LiveWineCommandLines, ProcessesThatSpendEveryLookUpTheyGetDoNotKeepALaterGameUnlisted) {
    testing::WinePrefix::fill(drive_c / "crowd", 5000, 8);
    std::vector<std::unique_ptr<WineSleeper>> spenders;
    for (int i = 0; i < 3; ++i) {
        spenders.push_back(start("C:\\crowd\\X"));
        ASSERT_GT(spenders.back()->pid(), 0);
    }
    const auto game = start("C:\\Games\\Game\\Game.exe", stored_copy(drive_c / "Games/Game/Game.exe"));
    ASSERT_GT(game->pid(), 0);

    const WineSleeper* const processes[] = {game.get(), spenders[0].get(), spenders[1].get(), spenders[2].get()};
    const auto seen = listed(processes, 6);
    for (std::size_t pass = 1; pass < seen.size(); ++pass) {
        EXPECT_TRUE(seen[pass][0]) << "the game is not listed in pass " << pass + 1;
        for (std::size_t spender = 1; spender < 4; ++spender) EXPECT_FALSE(seen[pass][spender]);
    }
}

// A folder whose entries were made and then removed keeps their blocks on most file systems, and a
// search reads all of them to return almost nothing. A command line that searches it again and
// again (C:\sp\X\..\X\..\...) is paid for by the blocks read and left out; the same command line
// through a folder that never held more, and a search among thousands of entries as in a real
// prefix's folders, need more than a first turn and are listed once the process before them has
// had its full turn.
TEST_F(LiveWineCommandLines, ASearchIsPaidForByTheBlocksOfItsFolderEvenWhenItsEntriesWereRemoved) {
    const auto emptied = drive_c / "sp";
    testing::WinePrefix::fill(emptied, 2000, 200);
    for (const auto& entry : fs::directory_iterator(emptied)) fs::remove(entry.path());
    struct stat info {};
    ASSERT_EQ(::stat(emptied.c_str(), &info), 0);
    if (info.st_size < 64 * 4096) GTEST_SKIP() << "this file system gives back the blocks of removed entries";

    std::string searches;
    for (int i = 0; i < 120; ++i) searches += "\\X\\..";
    const auto through_emptied = stored_copy(emptied / "x/game.exe");
    const auto through_small = stored_copy(drive_c / "small/x/game.exe");
    testing::WinePrefix::fill(drive_c / "many", 3000, 12);
    const auto among_many = stored_copy(drive_c / "many/game.exe");

    const auto emptied_game = start("C:\\sp" + searches + "\\x\\game.exe", through_emptied);
    const auto small_game = start("C:\\small" + searches + "\\x\\game.exe", through_small);
    const auto many_game = start("C:\\many\\GAME.EXE", among_many);
    ASSERT_GT(emptied_game->pid(), 0);
    ASSERT_GT(small_game->pid(), 0);
    ASSERT_GT(many_game->pid(), 0);

    const WineSleeper* const processes[] = {emptied_game.get(), small_game.get(), many_game.get()};
    const auto seen = listed(processes, 5);
    for (std::size_t pass = 0; pass < seen.size(); ++pass) EXPECT_FALSE(seen[pass][0]) << "pass " << pass + 1;
    for (std::size_t pass = 2; pass < seen.size(); ++pass) {
        EXPECT_TRUE(seen[pass][1]) << "pass " << pass + 1;
        EXPECT_TRUE(seen[pass][2]) << "pass " << pass + 1;
    }
}

// A process whose memory-map lock is taken all the time holds every read of its maps, cmdline and
// environ for up to seconds, and nothing interrupts a read. Started before a game that only its
// command line names, it once held each listing for as long as its reads took, and then the
// listing's time was up before the game's turn, in every pass. Now a listing waits for its reads
// only while it has time, skips the process while a read of it is out, and sends it behind the
// others: the game is listed from the second pass on. The table's clock runs here.
TEST_F(LiveWineCommandLines, AProcessHoldingItsMapLockHoldsNoListingUpAndKeepsNoLaterGameOut) {
    const testing::MapLockHolder holder;
    ASSERT_GT(holder.pid(), 0);
    show(holder.pid());
    const auto game = start("C:\\Games\\Game\\Game.exe", stored_copy(drive_c / "Games/Game/Game.exe"));
    ASSERT_GT(game->pid(), 0);

    const WineSleeper* const processes[] = {game.get()};
    const auto seen = listed_on_the_clock(processes, 8);
    for (std::size_t pass = 1; pass < seen.size(); ++pass) EXPECT_TRUE(seen[pass][0]) << "pass " << pass + 1;
}

// Reading a Wine process's maps (up to 1 MiB) and environ (up to 4 MiB) costs tens of
// milliseconds when they are that large. Twenty such processes started before a game once held
// each listing for as long as all their reads took, and then the listing's time was up before the
// game's turn, in every pass. Now a listing reads only while it has time, and processes that
// never had a turn take theirs from the newest in every other pass: the game is listed from the
// third pass on. The table's clock runs here.
TEST_F(LiveWineCommandLines, ProcessesWithLargeMapsAndEnvironmentsKeepNoLaterGameOut) {
    std::vector<std::string> heavy_environment = environment;
    for (int i = 0; i < testing::MapLockHolder::kEnvironmentEntries; ++i) {
        heavy_environment.push_back("HEAVY" + std::to_string(i) + "=" +
                                    std::string(testing::MapLockHolder::kEntryBytes, 'x'));
    }
    const auto mapped = dir.path() / "store" / "mapped-file-of-a-heavy-process";
    std::ofstream(mapped) << "data";
    std::vector<std::unique_ptr<WineSleeper>> heavy;
    for (int i = 0; i < 20; ++i) {
        // Two maps lines a mapping, of about 120 bytes each: 1 MiB.
        heavy.push_back(std::make_unique<WineSleeper>("C:\\heavy\\X.exe", heavy_environment, mapped, 6000));
        ASSERT_GT(heavy.back()->pid(), 0);
        show(heavy.back()->pid());
    }
    const auto game = start("C:\\Games\\Game\\Game.exe", stored_copy(drive_c / "Games/Game/Game.exe"));
    ASSERT_GT(game->pid(), 0);

    const WineSleeper* const processes[] = {game.get()};
    const auto seen = listed_on_the_clock(processes, 6);
    for (std::size_t pass = 2; pass < seen.size(); ++pass) EXPECT_TRUE(seen[pass][0]) << "pass " << pass + 1;
}

// A table remembers the programs of 1,024 processes. Processes beyond it once were new in every
// pass: 1,030 whose programs their command lines name, each resolved once and then only checked,
// and 16 started after them that spend every look-up of their first turns, kept a later game out
// of every pass. Every process now keeps its place in the rotation, remembered or not: once the
// processes started before it had their first turns (the crowd's first walks, of about ten
// look-ups each, fill the short turns' half of three passes), the game is listed in every pass.
TEST_F(LiveWineCommandLines, ProcessesBeyondTheRememberedOnesKeepNoLaterGameOut) {
    std::vector<std::unique_ptr<WineSleeper>> crowd;
    const auto named = stored_copy(drive_c / "named.exe");
    for (std::size_t i = 0; i < kMaxRememberedProcesses + 6; ++i) {
        crowd.push_back(start("C:\\named.exe", named));
        ASSERT_GT(crowd.back()->pid(), 0);
    }
    testing::WinePrefix::fill(drive_c / "crowd", 5000, 8);
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(start("C:\\crowd\\X"));
        ASSERT_GT(crowd.back()->pid(), 0);
    }
    const auto game = start("C:\\Games\\Game\\Game.exe", stored_copy(drive_c / "Games/Game/Game.exe"));
    ASSERT_GT(game->pid(), 0);

    const WineSleeper* const processes[] = {game.get()};
    const auto seen = listed(processes, 10);
    for (std::size_t pass = 4; pass < seen.size(); ++pass) EXPECT_TRUE(seen[pass][0]) << "pass " << pass + 1;
}

}  // namespace
}  // namespace quorvalen
