/*
 * Runs real installs into temporary folders and checks what is on disk afterwards: the program's
 * bytes, the names beside it and the text of a refusal. Most tests call install_program_file,
 * which does everything in one go; those that need an install caught halfway call
 * stage_program_file and keep its result alive, which keeps the lock held. Forked children play
 * the second installer, the killed installer and the other user; pipes keep them in step with the
 * parent, and exit codes carry their answers back. Tables of whole, edited and truncated ELF files
 * go through expect_install_outcome, which uses a fresh folder per case.
 */
#include "shell/plugins/updater/program_install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <utility>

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

// Installs read this file's ELF header to learn which class and machine a package must have. A
// forked child still resolves it to the test binary, because fork does not change the executable.
constexpr const char* kRunning = "/proc/self/exe";
constexpr const char* kBusy =
    "The update could not be installed: another Quorvalen process is installing an update right now.";

// The stream is a temporary, so it is flushed and closed by the end of the statement, and the next
// line can read or replace the file. Existing content is truncated; the parent folder must already
// be there.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every name in the folder: an install leaves the program and its lock file, nothing else.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    // The iterator leaves out "." and ".." but reports other dot files, so a forgotten temporary
    // shows up. Subfolders count by their own name only, not by what they hold.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The lock file stays after an install has finished, so it belongs to the expected result:
// "quorvalen" gives "quorvalen" and ".quorvalen.update-lock".
std::set<std::string> program_and_lock(const std::string& name) { return {name, "." + name + ".update-lock"}; }

// A pipe whose readers block until every write end is closed: how a test lets child processes go at
// one moment.
struct Gate {
    // -1 marks an end that is not open. A parent that closes an end by hand sets it back to -1, or
    // the destructor would close the same number again, by then perhaps another file's. Children
    // skip that, since they leave through _exit or a signal and run no destructor.
    int fds[2] = {-1, -1};
    Gate() { EXPECT_EQ(::pipe(fds), 0); }
    ~Gate() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void wait() const {
        // Nothing is written to the pipe, so read returns only at end of file, when the last copy
        // of the write end is closed. Copies inherited through fork count too: one left open
        // anywhere blocks the reader for good.
        char byte = 0;
        (void)!::read(fds[0], &byte, 1);
    }
};

// Blocks until the child ends and reaps it, so it may be called once per child. A child killed by
// a signal has no exit code and gives -1, which the test with killed installs relies on.
int exit_code_of(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Starts the file and tells how it ended: 0 when it ran and returned 0.
int run(const std::filesystem::path& program) {
    // The child must leave through _exit when execl fails: returning would run the rest of the
    // tests a second time in the copy. 127 is the shell's code for a command that could not be
    // run, and differs from the 0 the callers look for.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child > 0 ? exit_code_of(child) : -1;
}

// A package offered over an old program: installed when `expected` is empty (and, with `start`,
// seen to run), else refused with that cause.
struct PackageCase {
    const char* name;
    std::string package;
    // Only the part after "The update could not be installed: ", which expect_install_outcome puts
    // in front.
    std::string expected;
    // Read only for packages that should install; a refused one is not started.
    bool start = false;
};

// Installs the case's package over an old program in a folder of its own: installed, the program is
// its bytes beside the lock; refused, the old program stays and nothing is left beside it.
void expect_install_outcome(const PackageCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    // A failed ASSERT below leaves only this function, so the caller's loop still goes on to its
    // next case.
    const auto installed = install_program_file(program, c.package, kRunning);
    if (c.expected.empty()) {
        ASSERT_TRUE(installed) << installed.error();
        // The larger read limit is for the case that installs this whole test binary. Comparing
        // inside EXPECT_TRUE keeps a failure from printing both files.
        EXPECT_TRUE(*read_whole_file(program, std::size_t{1} << 30) == c.package);
        EXPECT_EQ(names_in(dir.path()), program_and_lock("quorvalen"));
        if (c.start) {
            EXPECT_EQ(run(program), 0);
        }
    } else {
        // A package accepted by mistake compares as "installed", so error() is not called on a
        // result that holds no error.
        EXPECT_EQ(installed ? std::string("installed") : installed.error(),
                  "The update could not be installed: " + c.expected);
        EXPECT_EQ(*read_whole_file(program), "old program");
        // Not even the lock file is there: the package is judged before the install creates
        // anything in the folder. A failure that comes later, at the rename, does leave the lock.
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"quorvalen"});
    }
}

TEST(ProgramInstall, ReplacesTheProgramWithAnExecutableFileAndLeavesNothingBeside) {
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    ::chmod(program.c_str(), 0755);

    const auto package = native_package("new program");
    ASSERT_TRUE(install_program_file(program, package, kRunning));
    EXPECT_EQ(*read_whole_file(program), package);
    // The word struct is needed, because a function named stat hides the type.
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_EQ(names_in(dir.path()), program_and_lock("quorvalen"));
    // The lock's name starts with the prefix of the temporaries too, so a cleanup that went by the
    // prefix alone would remove the lock.
    EXPECT_EQ(program_update_temp_prefix(program), ".quorvalen.update-");
    EXPECT_EQ(program_update_lock_name(program), ".quorvalen.update-lock");
    EXPECT_EQ(testing::mode_of(dir.path() / ".quorvalen.update-lock"), 0600u);
}

// The shared harness gets the install as a callback, together with the error text and file mode it
// should see. Error 21 is EISDIR on Linux, the answer to renaming a file onto a folder.
TEST(ProgramInstall, SurvivesWhatIsLeftAtItsNames) {
    TempDir dir;
    const auto program = dir.path() / "bin" / "quorvalen";
    // The name every install used to share: a file an older version left there is removed, a link
    // there stays as it is.
    testing::expect_safe_replacement({
        .target = program,
        .temp = program.parent_path() / ".quorvalen.update",
        .write = [&] { return install_program_file(program, native_package("new program"), kRunning); },
        .folder_at_target_text = "The update could not be installed: Is a directory (os error 21)",
        .file_mode = 0755,
        .owns_folder = false,
        .owns_temp_name = false,
        .sweeps_temp_name = true,
    });
}

TEST(ProgramInstall, FailureLeavesTheInstalledProgramUntouched) {
    TempDir dir;
    // The rename cannot replace a folder that stands where the program should be.
    const auto folder_program = dir.path() / "in-the-way";
    // Package, lock and temporary are all fine here, so the install gets as far as its last step
    // before it fails.
    std::filesystem::create_directory(folder_program);
    write(folder_program / "kept", "kept");
    const auto replaced = install_program_file(folder_program, native_package("new program"), kRunning);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("The update could not be installed: ")) << replaced.error();
    EXPECT_EQ(*read_whole_file(folder_program / "kept"), "kept");
    // The lock file was made before the rename failed and stays; the temporary has to be gone.
    EXPECT_EQ(names_in(dir.path()), program_and_lock("in-the-way"));

    // No folder to write the temporary into.
    const auto missing = install_program_file(dir.path() / "missing" / "quorvalen", native_package("x"), kRunning);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The update could not be installed: No such file or directory (os error 2)");

    // An empty path is refused with a text of its own, not with an error from the system.
    EXPECT_EQ(install_program_file({}, native_package("x"), kRunning).error(),
              "The update could not be installed: the program's file is unknown.");
}

TEST(ProgramInstall, OnlyAProgramOfTheRunningProgramsClassAndMachineIsInstalled) {
    // Expected texts are built from the test binary's own header, so the table does not name the
    // host's machine.
    const std::string here = elf_target_text(*elf_target(testing::own_elf_header()));
    // foreign_package takes the ELF class (1 is 32-bit, 2 is 64-bit), the byte order (1 little, 2
    // big) and the machine number. All three must match: the host's own number with class 1 is
    // still refused. A machine without a name is shown in decimal, 0x1234 as 4660. The machine
    // number fills bytes 18 and 19, so a header of 19 bytes cuts it in half and counts as no ELF
    // at all, while one of 20 bytes gets as far as the "cut short" answer tested further down.
    const PackageCase cases[] = {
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
    for (const auto& c : cases) expect_install_outcome(c);

    // Without the running program's own header nothing can be checked, so nothing is installed.
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    write(dir.path() / "not-a-program", "plain text");
    // The third argument stands in for the running program here. The package itself is a good one,
    // so the refusal can only come from that file.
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
    // Both ways must be refused. A flock belongs to one opening of the file, not to the process,
    // so a second open in the same process conflicts just as one in another process does.
    for (const auto& c : {Case{"the install called twice in one process", false},
                          Case{"a second program installing at the same time", true}}) {
        SCOPED_TRACE(c.name);
        // From here until the end of the loop body the first install is half done: its temporary
        // is written and its lock held, but the program is still the old one.
        auto staged = stage_program_file(program, first, kRunning);
        ASSERT_TRUE(staged) << staged.error();
        if (c.second_in_another_process) {
            // The child inherits the descriptor that holds the lock, yet its own install opens the
            // lock file anew and is kept out.
            const pid_t other = ::fork();
            if (other == 0) {
                // A failed EXPECT in the child would be recorded only in the child's copy of the
                // test, so the verdict travels as its exit code.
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
        // The refused install must not have cleared away the temporary that waits here; if it had,
        // there would be nothing to put in place.
        ASSERT_TRUE(staged->replace());
        staged->settle();
        EXPECT_EQ(*read_whole_file(program), first);
        EXPECT_EQ(names_in(dir.path()), program_and_lock("quorvalen"));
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
        // Without the gate the first child could be finished before the second is even forked, and
        // the two would not meet.
        Gate start;
        pid_t children[2] = {};
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            if (children[i] == 0) {
                ::close(start.fds[1]);  // or the gate never opens
                // The parent still holds a write end while it forks, so neither child gets past
                // this point before both exist.
                start.wait();
                // The exit code tells the answer: 0 installed, 1 refused as busy, 2 any other
                // error. 2, and the -1 of a crashed child, fail the check in the parent.
                const auto installed = install_program_file(program, packages[i], kRunning);
                ::_exit(installed ? 0 : installed.error() == kBusy ? 1 : 2);
            }
            ASSERT_GT(children[i], 0);
        }
        ::close(start.fds[1]);  // both go
        start.fds[1] = -1;
        // Both children have ended before the file is read, so what is read is the final state.
        const int codes[2] = {exit_code_of(children[0]), exit_code_of(children[1])};
        const auto now = read_whole_file(program, std::size_t{64} << 20);
        ASSERT_TRUE(now) << now.error();
        // Whoever answered OK put all of its own bytes there; a refused one changed nothing.
        std::set<std::string> allowed;
        // If both installed, one after the other, either package may be the last one, so both are
        // allowed.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(codes[i] == 0 || codes[i] == 1) << "child " << i << " ended with " << codes[i];
            if (codes[i] == 0) allowed.insert(packages[i]);
        }
        // Two installers must not refuse each other: at least one has to get through in each
        // round.
        ASSERT_FALSE(allowed.empty());
        EXPECT_TRUE(allowed.contains(*now)) << "the program file holds a mix of both packages";
        EXPECT_EQ(names_in(dir.path()), program_and_lock("quorvalen"));
        (codes[0] == 0 && codes[1] == 0 ? both_installed : one_refused) += 1;
    }
    // How the rounds split depends on timing, so the two counts are printed and not checked.
    std::printf("[ figure ] %d rounds of two processes installing at once: %d with one refused as busy, %d one "
                "after the other, 0 mixed\n",
                kRounds, one_refused, both_installed);
}

// Fields of a 64-bit little-endian ELF file, as the fixtures of this machine are (checked where used).
std::uint64_t field(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // Goes from the highest byte down. For the bytes 38 00 (hex) it takes 00 first, then 38, and
    // gives 56. The cast to an unsigned byte keeps values from 0x80 up from being sign-extended
    // over the bytes already gathered. The caller makes sure that at + width lies inside the file.
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Works on a copy, so one fixture serves many cases and calls can be nested to change several
// fields.
std::string with_field(std::string bytes, std::size_t at, std::size_t width, std::uint64_t value) {
    // The lowest byte goes first: 1025 is 0x0401 and is stored as 01 04. Bits that do not fit the
    // width are dropped.
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
    return bytes;
}

// The offset of the program's i-th program header (e_phoff, 56 bytes each).
std::size_t program_header(const std::string& bytes, std::size_t i) {
    // With a table at offset 64, header 2 starts at 64 + 2 * 56 = 176. Nothing checks i against
    // the number of headers.
    return static_cast<std::size_t>(field(bytes, 32, 8)) + i * 56;
}

// Every program header of type `from` made `to`.
std::string with_segment_types(std::string bytes, std::uint32_t from, std::uint32_t to) {
    // The count is e_phnum, two bytes at offset 56, and a header's type is its first four bytes.
    // The walk trusts both the table's offset and its count, so it has to run on a file where
    // these are still intact.
    for (std::size_t i = 0; i < field(bytes, 56, 2); ++i) {
        if (field(bytes, program_header(bytes, i), 4) == from) bytes = with_field(bytes, program_header(bytes, i), 4, to);
    }
    return bytes;
}

TEST(ProgramInstall, OnlyAFileThatLinuxCanStartIsInstalled) {
    const std::string pie = testing::elf_fixture("pie");
    // 64 bytes is the size of a 64-bit ELF header; the edits of header fields below write inside
    // it without a check.
    ASSERT_GT(pie.size(), 64u);
    ASSERT_EQ(pie.substr(4, 2), std::string("\x02\x01", 2)) << "the cases below edit 64-bit little-endian files";
    const auto running = read_whole_file("/proc/self/exe", std::size_t{1} << 30);
    ASSERT_TRUE(running) << running.error();
    // A fixed seed gives the same bytes in every run. That matters because the cause found for the
    // random package depends on what its bytes happen to say where program headers are expected.
    std::mt19937_64 random(59);
    std::string noise(1 << 20, '\0');
    for (auto& byte : noise) byte = static_cast<char>(random());
    // Offset 8 of a program header is the segment's place in the file, offset 32 its size there. A
    // place of size - 10 with 11 bytes ends exactly one byte past the end.
    const auto load = program_header(pie, 0);  // the first header of the table, whatever it is
    // The largest 64-bit value, used to make sums wrap. A segment at 8 with huge - 3 bytes ends at
    // 2^64 + 4, which wraps to 4 and would look well inside the file. A table at huge - 7 with n
    // headers likewise ends at 56 * n - 8. Both must be caught without trusting the plain sum.
    const std::uint64_t huge = ~std::uint64_t{0};

    // Header fields edited here: type at 16, entry point at 24, table offset at 32, size of one
    // program header at 54, their number at 56. Segment type 1 is loadable, 3 names the
    // interpreter, 0 is unused. Position-independent programs and shared libraries have the same
    // ELF type, and a static-pie has no interpreter either, so the case that should pass for a
    // library loses both its interpreter and its entry point.
    const PackageCase cases[] = {
        // This test program would run every test again; the others show that they start.
        {"this test program", *running, ""},
        {"a position-independent program", pie, "", true},
        {"a program at a fixed address", testing::elf_fixture("fixed"), "", true},
        {"a static program", testing::elf_fixture("static"), "", true},
        {"a static position-independent program", testing::elf_fixture("static-pie"), "", true},
        {"an object file", testing::elf_fixture("object"), "the package is an object file, not a program."},
        {"a core dump", with_field(pie, 16, 2, 4), "the package is a core dump, not a program."},
        {"ELF type 0", with_field(pie, 16, 2, 0), "the package is an ELF file of type 0, not a program."},
        {"a shared library", testing::elf_fixture("library"), "the package is a shared library, not a program."},
        {"a program without its interpreter and entry point",
         with_field(with_segment_types(pie, 3, 0), 24, 8, 0), "the package is a shared library, not a program."},
        {"a 20-byte header", running->substr(0, 20), "the package is cut short: its ELF header is incomplete."},
        {"a 63-byte header", running->substr(0, 63), "the package is cut short: its ELF header is incomplete."},
        {"a 64-byte header", running->substr(0, 64), "the package is cut short: its program headers reach past its end."},
        {"a header over 1 MiB of random bytes", running->substr(0, 64) + noise,
         "the package is cut short: a segment reaches past its end."},
        {"a program cut short", pie.substr(0, pie.size() / 2),
         "the package is cut short: a segment reaches past its end."},
        {"program headers past the end", with_field(pie, 32, 8, pie.size() - 8),
         "the package is cut short: its program headers reach past its end."},
        {"program headers at an offset that wraps around", with_field(pie, 32, 8, huge - 7),
         "the package is cut short: its program headers reach past its end."},
        {"program headers of the 32-bit size", with_field(pie, 54, 2, 32),
         "the package's program headers are not of its word size."},
        {"no program headers", with_field(pie, 56, 2, 0), "the package has no loadable segment."},
        {"1025 program headers", with_field(pie, 56, 2, 1025), "the package has more than 1024 program headers."},
        {"65535 program headers", with_field(pie, 56, 2, 0xffff), "the package has more than 1024 program headers."},
        {"no loadable segment", with_segment_types(pie, 1, 0), "the package has no loadable segment."},
        {"a segment one byte past the end", with_field(with_field(pie, load + 8, 8, pie.size() - 10), load + 32, 8, 11),
         "the package is cut short: a segment reaches past its end."},
        {"a segment whose end wraps around", with_field(with_field(pie, load + 8, 8, 8), load + 32, 8, huge - 3),
         "the package is cut short: a segment reaches past its end."},
    };
    for (const auto& c : cases) expect_install_outcome(c);
}

TEST(ProgramInstall, OnlyAHolderOfTheLockFileKeepsAnInstallOut) {
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");

    // What anyone who may read the folder can do: lock the folder itself.
    FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A flock on the folder and one on the lock file are separate locks, so holding this one must
    // not stop the install.
    ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
    const auto installed = install_program_file(program, native_package("new program"), kRunning);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*read_whole_file(program), native_package("new program"));
    // Lets go of the folder's lock; otherwise the child below could not take it and would answer
    // 'n'.
    folder = FileDescriptor(-1);

    // Only root can become another user, so the rest of this block is skipped for anyone else.
    if (::getuid() == 0) {
        SCOPED_TRACE("another user who may read the folder");
        ::chmod(dir.path().c_str(), 0755);
        int answer[2] = {-1, -1};
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t other = ::fork();
        if (other == 0) {
            constexpr uid_t kNobody = 65534;
            ::close(answer[0]);
            // 'x' means the change of user failed, 'n' that the folder could not be locked or the
            // lock file was not denied, 'y' that both went as expected.
            char seen = 'x';
            // The group goes first: once the user is no longer root, setgid would be refused.
            if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
                FileDescriptor held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const bool folder_locked = ::flock(held.get(), LOCK_EX | LOCK_NB) == 0;
                const int lock_file = ::open((dir.path() / ".quorvalen.update-lock").c_str(), O_RDONLY | O_CLOEXEC);
                // errno still belongs to the open just above, so EACCES says that the lock file's
                // mode kept this user out, not that the file is missing.
                seen = folder_locked && lock_file < 0 && errno == EACCES ? 'y' : 'n';
                (void)!::write(answer[1], &seen, 1);
                // Stays alive so that the folder's lock is still held while the parent installs;
                // the parent ends it with SIGKILL.
                for (;;) ::pause();
            }
            (void)!::write(answer[1], &seen, 1);
            ::_exit(1);
        }
        ASSERT_GT(other, 0);
        ::close(answer[1]);
        // The parent has closed its own write end, so a child that dies without answering ends the
        // read and leaves 0 here, not a hang.
        char seen = 0;
        (void)!::read(answer[0], &seen, 1);
        ::close(answer[0]);
        EXPECT_EQ(seen, 'y') << "the other user could not lock the folder, or could open the lock file";
        // The result is kept and asserted only after the child has been killed, since a failed
        // ASSERT before that would leave the child paused for ever. The EXPECT above does not
        // return, for the same reason.
        const auto past_other = install_program_file(program, native_package("other's lock"), kRunning);
        ::kill(other, SIGKILL);
        (void)exit_code_of(other);
        ASSERT_TRUE(past_other) << past_other.error();
        EXPECT_EQ(*read_whole_file(program), native_package("other's lock"));
        // Puts back the bytes that the last check of this test compares with.
        ASSERT_TRUE(install_program_file(program, native_package("new program"), kRunning));
    }

    // The lock file is what installs take: its holder keeps the next one out.
    FileDescriptor lock(::open((dir.path() / ".quorvalen.update-lock").c_str(), O_RDONLY | O_CLOEXEC));
    // Getting the lock without waiting also shows that a finished install does not keep it.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    const auto refused = install_program_file(program, native_package("newer program"), kRunning);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kBusy);
    EXPECT_EQ(*read_whole_file(program), native_package("new program"));
}

TEST(ProgramInstall, TheLockFileMustBeAPlainFileOfThisUser) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Puts something at the lock's name before the install; the victim is the file a link may
        // point to.
        std::function<void(const fs::path& lock, const fs::path& victim)> plant;
    };
    // Following the first link would lock or change someone else's file, and creating a file
    // through the second would make "missing". Opening a FIFO can block until its other end is
    // opened, so that case must end in a refusal and not in a hang.
    const Case cases[] = {
        {"a link to another file", [](const fs::path& lock, const fs::path& victim) { fs::create_symlink(victim, lock); }},
        {"a link to nowhere", [](const fs::path& lock, const fs::path&) { fs::create_symlink("missing", lock); }},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto program = dir.path() / "quorvalen";
        const auto lock = dir.path() / ".quorvalen.update-lock";
        write(program, "old program");
        write(dir.path() / "victim", "victim");
        c.plant(lock, dir.path() / "victim");
        const auto refused = install_program_file(program, native_package("new program"), kRunning);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "The update could not be installed: the lock file " + lock.string() + " is not a file of this user.");
        EXPECT_EQ(*read_whole_file(program), "old program");
        EXPECT_EQ(testing::file_text(dir.path() / "victim"), "victim");
        // Shows that the link to nowhere was not followed to create its target.
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }

    // One of this user's that others could open is made private again.
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    write(dir.path() / ".quorvalen.update-lock", "");
    ::chmod((dir.path() / ".quorvalen.update-lock").c_str(), 0644);
    // A wrong mode on a file of the right owner is put right, from 0644 to 0600, and the install
    // goes on; the wrong kind of file or owner is refused.
    ASSERT_TRUE(install_program_file(program, native_package("new program"), kRunning));
    EXPECT_EQ(testing::mode_of(dir.path() / ".quorvalen.update-lock"), 0600u);

    if (::getuid() == 0) {
        SCOPED_TRACE("a lock file of another user");
        constexpr uid_t kNobody = 65534;
        // Root can open the file whatever its owner and mode, so the refusal has to come from
        // comparing the owner.
        ASSERT_EQ(::chown((dir.path() / ".quorvalen.update-lock").c_str(), kNobody, kNobody), 0);
        const auto refused = install_program_file(program, native_package("newer program"), kRunning);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "The update could not be installed: the lock file " +
                                       (dir.path() / ".quorvalen.update-lock").string() + " is not a file of this user.");
    }
}

TEST(ProgramInstall, WhatKilledInstallsLeftGoesBeforeTheNextInstallAndNothingElse) {
    namespace fs = std::filesystem;
    constexpr int kKilled = 10;
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");

    // Installs killed once their temporary is written, their lock still held.
    for (int round = 0; round < kKilled; ++round) {
        // Used the other way round here: the child holds the write end and the parent waits for it
        // to close.
        Gate staged;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(staged.fds[0]);
            auto kept = stage_program_file(program, native_package(std::string(1 << 20, 'k')), kRunning);
            // Exiting closes the write end as well, so the parent does not hang; it then sees exit
            // code 1 where it expects -1.
            if (!kept) ::_exit(1);
            ::close(staged.fds[1]);  // tells the parent
            // Returning would destroy the staged install in the normal way. Killed here, the child
            // runs no cleanup and its temporary stays.
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        ::close(staged.fds[1]);
        staged.fds[1] = -1;
        staged.wait();
        ::kill(child, SIGKILL);
        // -1 confirms that the child died from the signal. The system closes its descriptors and
        // so frees the lock, which lets the next round stage its own install.
        EXPECT_EQ(exit_code_of(child), -1);
    }
    // What killed installs left: every regular file but the program and the lock.
    const auto leftovers = [&] {
        // The number of leftovers and their total size in bytes.
        std::pair<int, std::uintmax_t> found{0, 0};
        for (const auto& name : names_in(dir.path())) {
            const auto path = dir.path() / name;
            // The prefix has no dash at its end, so the name once shared by installs counts too.
            // The order of the tests matters: symlink_status does not follow links, and it rules
            // out the FIFO before file_text would open it and perhaps block. Files planted below
            // hold "kept" and are left out.
            if (name.starts_with(".quorvalen.update") && name != ".quorvalen.update-lock" &&
                fs::is_regular_file(fs::symlink_status(path)) && testing::file_text(path) != "kept") {
                found.first += 1;
                found.second += fs::file_size(path);
            }
        }
        return found;
    };
    const auto [left, left_bytes] = leftovers();
    // Each killed install cleared the one before it away; the last one's stays until the next.
    ASSERT_GE(left, 1);

    // The name every install once shared, and names, links and folders that are no leftovers.
    write(dir.path() / ".quorvalen.update", "an older version's leftover");
    // Each of these just misses a leftover's name, which is the prefix and six ASCII letters or
    // digits: one too few, one too many, an underscore, a dot, nothing at all, or a different
    // prefix. The name with "Ä" has six bytes in UTF-8, but two of them are not ASCII.
    std::set<std::string> kept_names = {
        ".quorvalen.update-AbC12", ".quorvalen.update-AbC1234", ".quorvalen.update-AbC_23", ".quorvalen.update-AbC12.",
        ".quorvalen.update-ÄbC12", ".quorvalen.updat3-AbC123", ".other.update-AbC123", "quorvalen.update-AbC123",
        ".quorvalen.update-",      ".quorvalen.updatE",
    };
    for (const auto& name : kept_names) write(dir.path() / name, "kept");
    if (::getuid() == 0) {
        // Another user's file of a leftover's name is not this user's to remove.
        constexpr uid_t kNobody = 65534;
        write(dir.path() / ".quorvalen.update-Other1", "kept");
        ASSERT_EQ(::chown((dir.path() / ".quorvalen.update-Other1").c_str(), kNobody, kNobody), 0);
        kept_names.insert(".quorvalen.update-Other1");
    }
    write(dir.path() / "victim", "victim");
    // The link, the folder and the FIFO have six letters or digits after the prefix, so only their
    // file type can save them from removal.
    fs::create_symlink(dir.path() / "victim", dir.path() / ".quorvalen.update-Link12");
    fs::create_directories(dir.path() / ".quorvalen.update-Dir123" / "inside");
    ASSERT_EQ(::mkfifo((dir.path() / ".quorvalen.update-Fifo12").c_str(), 0600), 0);

    ASSERT_TRUE(install_program_file(program, native_package("new program"), kRunning));
    // The old shared name and the killed installs' temporaries are not in this set, so the
    // comparison fails if any of them is still there.
    auto expected = kept_names;
    expected.insert({"quorvalen", ".quorvalen.update-lock", "victim", ".quorvalen.update-Link12",
                     ".quorvalen.update-Dir123", ".quorvalen.update-Fifo12"});
    EXPECT_EQ(names_in(dir.path()), expected);
    // Removing or writing through the link would show here or in the set of names.
    EXPECT_EQ(testing::file_text(dir.path() / "victim"), "victim");
    EXPECT_TRUE(fs::exists(dir.path() / ".quorvalen.update-Dir123" / "inside"));
    EXPECT_EQ(*read_whole_file(program), native_package("new program"));
    std::printf("[ figure ] %d installs killed after staging: %d temporaries (%ju bytes) before the next good "
                "install, %d after it\n",
                kKilled, left, left_bytes, leftovers().first);
}

}  // namespace
}  // namespace quorvalen
