#include "platform/proc_process_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "platform/fake_proc.hpp"
#include "shell/testing/test_shell.hpp"

using namespace std::string_literals;

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::FakeProc;

struct ProcTable : testing::FakeProcTable {
    fs::path preloader = proc.file("opt/proton/bin/wine64-preloader");

    std::optional<std::string> image_of(std::uint32_t pid) {
        auto inspected = table.inspect_process(pid);
        if (!inspected) return std::nullopt;
        return inspected->imagePath;
    }
};

TEST_F(ProcTable, FindsWindowsProgramsUnderWineByTheirMappedExe) {
    const auto game = proc.file("home/u/Games/Game Dir/Bin/MyGame.exe");
    const auto launcher = proc.file("home/u/Games/Game Dir/Launcher.EXE");
    const auto ntdll = proc.file("usr/lib/wine/x86_64-unix/ntdll.so");
    const auto services = proc.file("usr/lib/x86_64-linux-gnu/wine/x86_64-windows/services.exe");

    proc.add({.pid = 10, .comm = "MyGame.exe", .exe = wine64.string(),
              .maps = {FakeProc::map_line(ntdll, "7f0000000000-7f0000001000"), FakeProc::map_line(game)},
              .cmdline = "/home/u/Games/Game Dir/Bin/MyGame.exe\0-windowed\0"s});
    // Proton's preloader, argv[0] a bare name (a child process), padded command line.
    proc.add({.pid = 11, .comm = "Launcher.EXE", .exe = preloader.string(),
              .maps = {FakeProc::map_line(launcher, "100000-101000"), FakeProc::map_line(game)},
              .cmdline = std::string("mygame.exe\0\0\0\0", 14)});
    // No argv[0] match: the lowest address wins.
    proc.add({.pid = 12, .exe = wine64.string(),
              .maps = {FakeProc::map_line(launcher, "100000-101000"), FakeProc::map_line(game)},
              .cmdline = "other.exe"});
    // Wine's own helpers and the server are not programs of the user.
    proc.add({.pid = 13, .comm = "services.exe", .exe = wine64.string(), .maps = {FakeProc::map_line(services)},
              .cmdline = "C:\\windows\\system32\\services.exe"});
    proc.add({.pid = 14, .comm = "wineserver", .exe = proc.file("usr/lib/wine/wineserver64").string()});
    // A 32-bit program: maps pads its address to eight digits, map_files does not.
    const auto old_game = proc.file("home/u/Games/Old/OLD.EXE");
    proc.add({.pid = 15, .exe = wine64.string(), .maps = {FakeProc::map_line(old_game, "00400000-00401000")},
              .cmdline = "C:\\Old\\OLD.EXE\0"s});

    EXPECT_EQ(image_of(10), game.string());
    EXPECT_EQ(image_of(11), game.string());
    EXPECT_EQ(image_of(12), launcher.string());
    EXPECT_EQ(image_of(13), std::nullopt);
    EXPECT_EQ(image_of(14), std::nullopt);
    EXPECT_EQ(image_of(15), old_game.string());

    const auto inspected = table.inspect_process(10);
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->executableName, "MyGame.exe");
    EXPECT_EQ(inspected->processId, 10u);
    // Started 500 ticks of 10 ms, 5 s, after the boot.
    EXPECT_EQ(inspected->creationTime, 133'444'736'050'000'000ull);
    EXPECT_EQ(inspected->startedAtMs, 1'700'000'005'000ull);
    EXPECT_EQ(table.inspect_process(10), inspected);  // identical on every inspection

    const auto listed = table.list_running_applications();
    ASSERT_TRUE(listed);
    std::vector<std::uint32_t> ids;
    for (const auto& p : *listed) ids.push_back(p.processId);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{10, 11, 12, 15}));
}

// Wine's loader maps the program under the name it opened; these files are mapped under another
// name (a hard link), so only the command line names them as ".exe".
TEST_F(ProcTable, ACommandLineProgramCountsWhenItIsAFileTheProcessMaps) {
    const auto other = proc.file("home/u/prefix/drive_c/Games/Other/Other.exe");
    fs::create_directories(dir.path() / "store");
    fs::create_hard_link(other, dir.path() / "store/other-build-7");
    fs::create_directories(dir.path() / "home/u/prefix/dosdevices");
    fs::create_symlink("../drive_c", dir.path() / "home/u/prefix/dosdevices/c:");
    const std::string environ = "HOME=/nowhere\0WINEPREFIX="s + (dir.path() / "home/u/prefix").string() + '\0';
    const auto mapped_other = FakeProc::map_line(dir.path() / "store/other-build-7");
    proc.add({.pid = 20, .exe = wine64.string(), .maps = {mapped_other},
              .cmdline = "C:\\GAMES\\Other\\OTHER.EXE\0"s, .environ = environ});
    // Without WINEPREFIX the default prefix under HOME is used.
    const auto fallback = proc.file("home/v/.wine/drive_c/x.exe");
    fs::create_hard_link(fallback, dir.path() / "store/x-build-1");
    fs::create_directories(dir.path() / "home/v/.wine/dosdevices");
    fs::create_symlink("../drive_c", dir.path() / "home/v/.wine/dosdevices/c:");
    proc.add({.pid = 21, .exe = wine64.string(), .maps = {FakeProc::map_line(dir.path() / "store/x-build-1")},
              .cmdline = "c:/x.exe"s, .environ = "HOME=" + (dir.path() / "home/v").string() + '\0'});
    // A Unix path on the command line.
    proc.add({.pid = 22, .exe = wine64.string(), .maps = {mapped_other}, .cmdline = other.string() + '\0'});

    EXPECT_EQ(image_of(20), fs::canonical(other).string());
    EXPECT_EQ(image_of(21), fs::canonical(fallback).string());
    EXPECT_EQ(image_of(22), fs::canonical(other).string());
}

// What Wine 8 runs in every prefix: its helpers mapped from Wine's own library folder, started as
// C:\windows\system32\<helper>.exe, where the prefix holds placeholder files of the same names.
TEST_F(ProcTable, WineHelpersAndCommandLineProgramsThatAreNotMappedAreLeftOut) {
    const auto prefix = dir.path() / "home/u/.wine";
    fs::create_directories(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    const std::string environ = "WINEPREFIX=" + prefix.string() + '\0';
    const auto library = "usr/lib/x86_64-linux-gnu/wine/x86_64-windows/"s;
    std::uint32_t pid = 40;
    for (const char* helper : {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe",
                               "explorer.exe"}) {
        proc.file("home/u/.wine/drive_c/windows/system32/"s + helper);
        proc.add({.pid = pid++, .exe = wine64.string(), .maps = {FakeProc::map_line(proc.file(library + helper))},
                  .cmdline = "C:\\windows\\system32\\"s + helper + '\0', .environ = environ});
    }
    // A helper that runs the prefix's own file, in other letter case and in the 32-bit folder.
    const auto native_helper = proc.file("home/u/.wine/drive_c/windows/syswow64/svchost.exe");
    proc.add({.pid = pid++, .exe = wine64.string(), .maps = {FakeProc::map_line(native_helper)},
              .cmdline = "C:\\WINDOWS\\SYSWOW64\\SVCHOST.EXE\0"s, .environ = environ});
    // Existing programs that the process does not map: another built-in of Wine, and a game.
    proc.file("home/u/.wine/drive_c/windows/system32/winecfg.exe");
    proc.add({.pid = pid++, .exe = wine64.string(), .maps = {FakeProc::map_line(proc.file(library + "winecfg.exe"))},
              .cmdline = "C:\\windows\\system32\\winecfg.exe\0"s, .environ = environ});
    const auto game = proc.file("home/u/.wine/drive_c/Games/Game.exe");
    proc.add({.pid = pid++, .exe = wine64.string(), .cmdline = "C:\\Games\\Game.exe\0"s, .environ = environ});
    proc.add({.pid = pid++, .exe = wine64.string(), .cmdline = game.string() + '\0'});

    for (std::uint32_t id = 40; id < pid; ++id) EXPECT_EQ(image_of(id), std::nullopt) << id;
    const auto listed = table.list_running_applications();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST_F(ProcTable, DeletedReplacedAndIneligibleProcessesAreLeftOut) {
    const auto game = proc.file("games/Game.exe");
    proc.add({.pid = 30, .exe = wine64.string(), .maps = {FakeProc::map_line(game, "1-2", " (deleted)")}});
    // Replaced: the path now names another file than the one mapped.
    const auto mapped = FakeProc::map_line(game);
    const auto replacement = proc.file("games/Game.exe.new");  // created while the old inode lives
    fs::rename(replacement, game);
    proc.add({.pid = 31, .exe = wine64.string(), .maps = {mapped}});
    const auto tool = proc.file("bin/TOOL.EXE");
    proc.add({.pid = 32, .comm = "a b) c", .exe = tool.string()});                  // native, eligible
    proc.add({.pid = 33, .exe = proc.file("bin/tool").string()});                   // no .exe
    proc.add({.pid = 34, .state = 'Z', .exe = tool.string()});                       // zombie
    proc.add({.pid = 35, .flags = 0x00200000});                                      // kernel thread
    proc.add({.pid = 36, .exe = tool.string() + " (deleted)"});                      // deleted native
    proc.add({.pid = 37, .exe = proc.file("odd\\dir/x.exe").string()});              // backslash
    proc.add({.pid = 4242, .exe = tool.string()});                                   // ourselves

    EXPECT_EQ(image_of(30), std::nullopt);
    EXPECT_EQ(image_of(31), std::nullopt);
    EXPECT_EQ(image_of(32), tool.string());
    for (std::uint32_t pid : {33u, 34u, 35u, 36u, 37u, 4242u, 0u, 99u}) EXPECT_EQ(image_of(pid), std::nullopt) << pid;
}

// A process that maps tens of thousands of distinct programs, as many as Linux allows one process
// by default, is read only as far as the bound on maps goes: a program mapped beyond it is not seen.
TEST_F(ProcTable, AWineProcessIsReadOnlyAsFarAsTheBoundOnItsMaps) {
    const auto game = proc.file("games/Game.exe");
    const auto far_game = proc.file("games/Far.exe");
    const auto library = proc.file("usr/lib/x86_64-linux-gnu/libmany.so");
    std::string many;
    for (int i = 0; i < 65'000; ++i) {
        many += "7f" + std::to_string(100'000'000 + i) + "-7f" + std::to_string(100'000'001 + i) +
                " r--p 00000000 08:01 " + std::to_string(500'000 + i) + "   /games/many/" + std::to_string(i) +
                ".exe\n";
    }
    const auto write_maps = [&](std::uint32_t pid, const std::string& text) {
        std::ofstream(proc.proc() / std::to_string(pid) / "maps", std::ios::trunc) << text;
    };
    // The game lowest, then the many: the game is the one it runs.
    proc.add({.pid = 60, .exe = wine64.string(), .maps = {FakeProc::map_line(game)}});
    write_maps(60, FakeProc::map_line(game) + "\n" + many);
    // Past a whole maps' worth of lines that map no program, the game is beyond the bound.
    std::string filler;
    for (int i = 0; filler.size() <= (std::size_t{1} << 20); ++i) {
        filler += "7e" + std::to_string(100'000'000 + i) + "-7e" + std::to_string(100'000'001 + i) +
                  " r--p 00000000 08:01 7   " + library.string() + "\n";
    }
    const auto far_line = FakeProc::map_line(far_game, "7f0000000000-7f0000001000");
    proc.add({.pid = 61, .exe = wine64.string(), .maps = {far_line}});
    write_maps(61, filler + far_line + "\n");

    EXPECT_EQ(image_of(60), game.string());
    EXPECT_EQ(image_of(61), std::nullopt);
}

#if defined(__x86_64__)
// Runs the stopped, traced child `reader` to its end. Each time the child reads the entries of
// `folder` again after a read that gave entries, the read fails with EACCES: the folder opens and
// lists its first entries, then refuses to be read, as the map_files folder of a process that
// switches whether others may inspect it does. Returns the child's wait status.
int run_with_folder_failing_midway(pid_t reader, const fs::path& folder) {
    int status = 0;
    if (::waitpid(reader, &status, 0) != reader || !WIFSTOPPED(status)) return status;
    ::ptrace(PTRACE_SETOPTIONS, reader, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    const auto wanted = fs::canonical(folder);
    const auto descriptors = "/proc/" + std::to_string(reader) + "/fd/";
    std::set<unsigned long long> listed;  // the child's descriptors of the folder that gave entries
    bool inside_call = false;
    int pass_on = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, reader, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on)));
        pass_on = 0;
        if (::waitpid(reader, &status, 0) != reader || WIFEXITED(status) || WIFSIGNALED(status)) return status;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass_on = WSTOPSIG(status);
            continue;
        }
        inside_call = !inside_call;
        if (inside_call) continue;
        user_regs_struct regs{};
        ::ptrace(PTRACE_GETREGS, reader, nullptr, &regs);
        std::error_code error;
        if (regs.orig_rax != SYS_getdents64 || fs::read_symlink(descriptors + std::to_string(regs.rdi), error) != wanted) {
            continue;
        }
        if (listed.erase(regs.rdi) == 0) {
            if (static_cast<long long>(regs.rax) > 0) listed.insert(regs.rdi);
            continue;
        }
        regs.rax = static_cast<unsigned long long>(-EACCES);
        ::ptrace(PTRACE_SETREGS, reader, nullptr, &regs);
    }
}

// A drive folder that opens and lists its first entries but then refuses to be read leaves the
// process out of the listing; it never ends the pass.
TEST_F(ProcTable, AFolderThatTurnsUnreadableWhileItIsReadLeavesTheProcessOut) {
    const auto prefix = dir.path() / "prefix";
    const auto drive = dir.path() / "drive";
    fs::create_directories(prefix / "dosdevices");
    // No "Games" in any spelling: the whole drive is read in search of one.
    for (const char* name : {"users", "windows"}) fs::create_directories(drive / name);
    fs::create_symlink(drive, prefix / "dosdevices/c:");
    proc.add({.pid = 70, .exe = wine64.string(), .maps = {FakeProc::map_line(proc.file("store/build-1"))},
              .cmdline = "C:\\Games\\Game.exe\0"s, .environ = "WINEPREFIX=" + prefix.string() + '\0'});
    const auto tool = proc.file("bin/TOOL.EXE");
    proc.add({.pid = 71, .exe = tool.string()});

    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        try {
            const auto listed = table.list_running_applications();
            ::_exit(listed && listed->size() == 1 && listed->front().processId == 71 ? 0 : 2);
        } catch (...) {
            ::_exit(4);  // what would end the detector's thread
        }
    }
    const int status = run_with_folder_failing_midway(reader, drive);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the system lets no test trace its child";
    ASSERT_TRUE(WIFEXITED(status)) << "the reader ended on signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the listing is not the other process alone; 4: the listing threw";
}
#endif

TEST(ProcessEligibility, NameAndTimeRules) {
    struct Case {
        const char* path;
        bool eligible;
    };
    const Case cases[] = {
        {"/g/GAME.EXE", true},           {"/g/.exe", true},        {"/g/caf\xC3\xA9.exe", true},
        {"/g\xC2\x85/a.exe", true},      {"/g/a\xC2\x85.exe", false}, {"/g/a\x7f.exe", false},
        {"/g/a.exe.bak", false},         {"/g/a.com", false},      {"/g/a", false},
        {"/g/\xFF.exe", false},          {"/g/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_inspected_process(c.path, kUnixEpochCreationTime, 1).has_value(), c.eligible) << c.path;
    }
    EXPECT_EQ(make_inspected_process("/g/GAME.EXE", kUnixEpochCreationTime, 1)->executableName, "GAME.EXE");
    EXPECT_EQ(make_inspected_process("/a.exe", kUnixEpochCreationTime, 1)->startedAtMs, 0u);
    EXPECT_EQ(make_inspected_process("/a.exe", kUnixEpochCreationTime + 9'999, 1)->startedAtMs, 0u);
    EXPECT_EQ(make_inspected_process("/a.exe", kUnixEpochCreationTime + 10'000, 1)->startedAtMs, 1u);
    EXPECT_FALSE(make_inspected_process("/a.exe", kUnixEpochCreationTime - 1, 1));
}

TEST(ProcProcessTableErrors, MissingProcTreeIsTheListError) {
    ProcProcessTable table({.proc_root = "/nonexistent/proc"});
    EXPECT_EQ(table.list_running_applications().error(), kRunningApplicationsErrorText);
}

std::uint64_t wall_clock_creation_time() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochCreationTime + static_cast<std::uint64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

TEST(ProcProcessTableLive, ListsARunningExeUntilItsFileIsDeleted) {
    testing::TempDir dir;
    const auto program = dir.path() / "Live Game.EXE";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    const auto& table = ProcProcessTable::live();
    // The child's start lies between these two readings, however long either side waits.
    const auto before = wall_clock_creation_time();
    // The exec closes the pipe's end in the child: once the pipe ends, the process runs the program.
    int exec_done[2];
    ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const struct EndChild {
        pid_t pid;
        ~EndChild() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } end_child{child};
    ::close(exec_done[1]);
    char ignored = 0;
    ssize_t read = 0;
    do {
        read = ::read(exec_done[0], &ignored, 1);
    } while (read < 0 && errno == EINTR);
    ::close(exec_done[0]);
    ASSERT_GT(child, 0);
    const auto found = table.inspect_process(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(found);
    // Start times count in clock ticks (10 ms) from the boot moment.
    EXPECT_GE(found->creationTime + 200'000, before);
    EXPECT_LE(found->creationTime, wall_clock_creation_time());
    EXPECT_EQ(found->imagePath, fs::canonical(program).string());
    EXPECT_EQ(found->executableName, "Live Game.EXE");
    EXPECT_EQ(ProcProcessTable::live().inspect_process(static_cast<std::uint32_t>(child)), found);
    const auto listed = table.list_running_applications();
    ASSERT_TRUE(listed);
    EXPECT_NE(std::find(listed->begin(), listed->end(), *found), listed->end());

    fs::remove(program);
    EXPECT_EQ(table.inspect_process(static_cast<std::uint32_t>(child)), std::nullopt);
}

}  // namespace
}  // namespace quorvalen
