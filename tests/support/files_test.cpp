#include "support/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

TEST(Files, AtomicWriteReplacesTargetWithPrivateFile) {
    testing::TempDir dir;
    const auto target = dir.path() / "a" / "b" / "file.json";
    ASSERT_TRUE(create_folders(target.parent_path()));
    struct stat info {};
    ASSERT_EQ(::stat(target.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    for (auto durability : {Durability::Plain, Durability::WriteThrough}) {
        ASSERT_TRUE(write_file_atomically({.target = target, .temp = tmp_sibling(target), .durability = durability},
                                          "first"));
        ASSERT_TRUE(write_file_atomically({.target = target, .temp = tmp_sibling(target), .durability = durability},
                                          "second"));
        EXPECT_EQ(*read_whole_file(target), "second");
        EXPECT_FALSE(fs::exists(tmp_sibling(target)));
    }
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, FailedCommitKeepsTargetAndReportsStep) {
    testing::TempDir dir;
    const auto target = dir.path() / "target";
    fs::create_directories(target / "occupied");  // renaming a file over a non-empty folder fails
    for (bool remove : {true, false}) {
        auto result = write_file_atomically(
            {.target = target, .temp = tmp_sibling(target), .remove_temp_on_failure = remove}, "x");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, WriteStep::Commit);
        EXPECT_NE(result.error().text.find("(os error 21)"), std::string::npos) << result.error().text;
        EXPECT_EQ(fs::exists(tmp_sibling(target)), !remove);
        EXPECT_TRUE(fs::is_directory(target / "occupied"));
    }
}

TEST(Files, FailedWriteNamesWriteStep) {
    testing::TempDir dir;
    auto result = write_file_atomically({.target = dir.path() / "t", .temp = dir.path() / "missing" / "t.tmp"}, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, WriteStep::Write);
    EXPECT_EQ(result.error().text, "No such file or directory (os error 2)");
}

TEST(Files, CreateFoldersRefusesFileInTheWay) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(create_folders(dir.path() / "file" / "below"));
    EXPECT_FALSE(create_folders(dir.path() / "file"));
    EXPECT_FALSE(read_whole_file(dir.path() / "absent"));
}

}  // namespace
}  // namespace quorvalen
