#include "support/spool_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SpoolFile, BothFormsKeepTheBytesUntilSavedUnderANew0600Name) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        testing::TempDir dir;
        auto spool = named ? SpoolFile::create_named(dir.path()) : SpoolFile::create(dir.path());
        ASSERT_TRUE(spool) << spool.error();
        ASSERT_TRUE((*spool)->append(std::string("ab\0c", 4)));
        ASSERT_TRUE((*spool)->append("def"));
        EXPECT_EQ((*spool)->size(), 7u);
        // The unnamed form is nowhere in the folder; the named one is a hidden temporary.
        EXPECT_EQ(entries(dir.path()), named ? 1u : 0u);

        const auto target = dir.path() / "body.bin";
        std::ofstream(dir.path() / "taken") << "old";
        EXPECT_FALSE((*spool)->save_as(dir.path() / "taken"));
        EXPECT_EQ(contents(dir.path() / "taken"), "old");
        ASSERT_TRUE((*spool)->save_as(target));
        EXPECT_EQ(contents(target), std::string("ab\0cdef", 7));
        EXPECT_EQ(mode_of(target), 0600u);
        EXPECT_FALSE((*spool)->save_as(dir.path() / "again.bin"));
        spool->reset();
        EXPECT_EQ(entries(dir.path()), 2u);  // the target and "taken", nothing left over
    }
}

TEST(SpoolFile, UnsavedBytesLeaveNothingBehind) {
    for (const bool named : {false, true}) {
        testing::TempDir dir;
        {
            auto spool = named ? SpoolFile::create_named(dir.path()) : SpoolFile::create(dir.path());
            ASSERT_TRUE(spool) << spool.error();
            ASSERT_TRUE((*spool)->append("bytes"));
            if (named) {
                EXPECT_EQ(mode_of(fs::directory_iterator(dir.path())->path()), 0600u);
            }
        }
        EXPECT_EQ(entries(dir.path()), 0u) << (named ? "named" : "unnamed");
    }
}

TEST(SpoolFile, MakingANamedSpoolRemovesOnlyTheNamedSpoolsNobodyHolds) {
    testing::TempDir dir;
    auto held = SpoolFile::create_named(dir.path());
    ASSERT_TRUE(held) << held.error();
    const auto held_name = fs::directory_iterator(dir.path())->path().filename().string();
    // What a killed process left, one another process still holds, and look-alikes.
    for (const char* name : {".spool-Ab3x9Z.tmp", ".spool-lockd1.tmp", ".spool-abc.tmp", "spool-Ab3x9Z.tmp",
                             ".spool-Ab3x9Z.tmp.keep", "notes.txt"}) {
        std::ofstream(dir.path() / name) << "left";
    }
    FileDescriptor locked(::open((dir.path() / ".spool-lockd1.tmp").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(locked.get(), LOCK_EX), 0);

    auto next = SpoolFile::create_named(dir.path());
    ASSERT_TRUE(next) << next.error();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_FALSE(names.contains(".spool-Ab3x9Z.tmp"));
    for (const char* name : {held_name.c_str(), ".spool-lockd1.tmp", ".spool-abc.tmp", "spool-Ab3x9Z.tmp",
                             ".spool-Ab3x9Z.tmp.keep", "notes.txt"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    EXPECT_EQ(names.size(), 7u);  // the six kept and the new spool
}

TEST(SpoolFile, SavingOntoAnotherFileSystemCopiesTheBytes) {
    // /dev/shm is memory; the test folder is on the disk.
    testing::TempDir disk;
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(disk.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    std::string folder = "/dev/shm/spool-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string bytes(300000, 'x');
    for (const bool named : {false, true}) {
        auto spool = named ? SpoolFile::create_named(folder) : SpoolFile::create(folder);
        ASSERT_TRUE(spool) << spool.error();
        ASSERT_TRUE((*spool)->append(bytes));
        const auto target = disk.path() / (named ? "named.bin" : "unnamed.bin");
        ASSERT_TRUE((*spool)->save_as(target));
        EXPECT_EQ(contents(target), bytes);
        EXPECT_EQ(mode_of(target), 0600u);
    }
    EXPECT_EQ(entries(folder), 0u);
    fs::remove_all(folder);
}

TEST(SpoolFile, AFolderThatCannotHoldFilesIsAnError) {
    testing::TempDir dir;
    EXPECT_FALSE(SpoolFile::create(dir.path() / "missing"));
    EXPECT_FALSE(SpoolFile::create_named(dir.path() / "missing"));
}

}  // namespace
}  // namespace quorvalen
