#include "support/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadWholeFileOfAnySizeAndKind) {
    testing::TempDir dir;
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, bytes.size()}) {
        std::ofstream(dir.path() / "file", std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
        EXPECT_EQ(read_whole_file(dir.path() / "file"), bytes.substr(0, size)) << size;
    }
    // A pipe reports no size: the buffer grows as the bytes come.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    const auto piped = read_whole_file(fifo);
    writer.join();
    EXPECT_EQ(piped, bytes);
}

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

TEST(Files, CreateNewFileRefusesAnExistingFile) {
    testing::TempDir dir;
    const auto path = dir.path() / "new";
    for (auto durability : {Durability::Plain, Durability::WriteThrough}) {
        fs::remove(path);
        ASSERT_TRUE(create_new_file(path, "bytes", durability));
        EXPECT_EQ(*read_whole_file(path), "bytes");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_FALSE(create_new_file(path, "other", durability));
        EXPECT_EQ(*read_whole_file(path), "bytes");
    }
}

TEST(Files, MoveWithoutReplaceNeverReplaces) {
    testing::TempDir dir;
    const auto from = dir.path() / "from";
    const auto to = dir.path() / "to";
    std::ofstream(from) << "one";
    ASSERT_TRUE(move_without_replace(from, to, Durability::WriteThrough));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(*read_whole_file(to), "one");
    std::ofstream(from) << "two";
    const auto refused = move_without_replace(from, to, Durability::Plain);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(os error 17)"), std::string::npos);
    EXPECT_EQ(*read_whole_file(to), "one");
    EXPECT_EQ(*read_whole_file(from), "two");
    // A dangling link at the target counts as something there.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
    EXPECT_FALSE(move_without_replace(from, dir.path() / "link", Durability::Plain));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
}

TEST(Files, ReadFdUpToReadsFromTheCurrentPosition) {
    testing::TempDir dir;
    const auto path = dir.path() / "data";
    std::ofstream(path) << std::string(100000, 'x');
    for (const std::size_t bound : {0u, 10u, 100000u, 100001u}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto read = read_fd_up_to(fd, bound);
        ::close(fd);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), std::min<std::size_t>(bound, 100000u));
    }
}

}  // namespace
}  // namespace quorvalen
