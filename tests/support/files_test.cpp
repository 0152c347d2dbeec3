#include "support/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadWholeFileOfAnySize) {
    testing::TempDir dir;
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, bytes.size()}) {
        std::ofstream(dir.path() / "file", std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
        EXPECT_EQ(read_whole_file(dir.path() / "file"), bytes.substr(0, size)) << size;
        EXPECT_EQ(read_whole_file(dir.path() / "file", size), bytes.substr(0, size)) << size;
    }
    // Files of /proc report no size: the buffer grows as the bytes come.
    const auto status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
}

TEST(Files, ReadersRefuseAnythingButARegularFileWithinTheirBound) {
    testing::TempDir dir;
    const auto path = dir.path() / "input";
    const std::string not_regular = kNotRegularFileText;
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string text;
    };
    const Case cases[] = {
        {"FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, not_regular},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, not_regular},
        {"folder", [&] { fs::create_directory(path); }, "Is a directory (os error 21)"},
        {"file one byte over the bound", [&] { std::ofstream(path) << std::string(11, 'x'); },
         "File too large (os error 27)"},
        {"missing", [] {}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.plant();
        const auto whole = read_whole_file(path, 10);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error(), c.text);
        if (c.text != "File too large (os error 27)") {
            const auto start = read_file_up_to(path, 10);
            ASSERT_FALSE(start);
            EXPECT_EQ(start.error(), c.text);
        }
    }
    // read_file_up_to leaves the bound to its caller.
    std::ofstream(path) << std::string(11, 'x');
    EXPECT_EQ(read_file_up_to(path, 10), std::string(10, 'x'));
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
    auto result = write_file_atomically({.target = target, .temp = tmp_sibling(target)}, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, WriteStep::Commit);
    EXPECT_NE(result.error().text.find("(os error 21)"), std::string::npos) << result.error().text;
    EXPECT_FALSE(fs::exists(tmp_sibling(target)));
    EXPECT_TRUE(fs::is_directory(target / "occupied"));
}

TEST(Files, AtomicWriteSurvivesWhatIsLeftAtItsNames) {
    testing::TempDir dir;
    for (const auto durability : {Durability::Plain, Durability::WriteThrough}) {
        for (const unsigned mode : {0600u, 0755u}) {
            SCOPED_TRACE(mode);
            const auto target = dir.path() / "folder" / "file";
            testing::expect_safe_replacement({
                .target = target,
                .temp = tmp_sibling(target),
                .write =
                    [&]() -> Status {
                        auto written = write_file_atomically({.target = target,
                                                              .temp = tmp_sibling(target),
                                                              .durability = durability,
                                                              .file_mode = mode},
                                                             "new");
                        if (!written) return fail(written.error().text);
                        return {};
                    },
                .folder_at_target_text = "Is a directory (os error 21)",
                .file_mode = mode,
                .owns_folder = false,
            });
        }
    }
    // A folder at the temporary's name is not removed: the write fails and leaves it.
    const auto target = dir.path() / "folder" / "file";
    fs::create_directories(tmp_sibling(target) / "inside");
    const auto blocked = write_file_atomically({.target = target, .temp = tmp_sibling(target)}, "new");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().step, WriteStep::Create);
    EXPECT_EQ(blocked.error().text, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(tmp_sibling(target) / "inside"));
}

TEST(Files, UniquelyStagedFilesNeverShareATemporaryAndADroppedOneLeavesNothing) {
    testing::TempDir dir;
    const auto target = dir.path() / "program";
    std::ofstream(target) << "old";
    auto first = stage_file_uniquely(target, ".program.update-", Durability::WriteThrough, 0755, "first");
    auto second = std::make_optional(
        stage_file_uniquely(target, ".program.update-", Durability::WriteThrough, 0755, "second"));
    ASSERT_TRUE(first && *second);
    EXPECT_NE(first->temp(), (*second)->temp());
    EXPECT_EQ(first->temp().parent_path(), dir.path());
    EXPECT_TRUE(first->temp().filename().string().starts_with(".program.update-"));
    EXPECT_EQ(testing::file_text(first->temp()), "first");
    EXPECT_EQ(testing::mode_of(first->temp()), 0755u);
    EXPECT_EQ(testing::file_text(target), "old");

    const auto dropped = (*second)->temp();
    second.reset();  // never renamed: its temporary goes
    EXPECT_FALSE(fs::exists(dropped));
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(testing::file_text(target), "first");
    EXPECT_FALSE(first->commit()) << "a staged file is put in place once";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(Files, FailedCreationOfTheTemporaryNamesCreateStep) {
    testing::TempDir dir;
    auto result = write_file_atomically({.target = dir.path() / "t", .temp = dir.path() / "missing" / "t.tmp"}, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, WriteStep::Create);
    EXPECT_EQ(result.error().text, "No such file or directory (os error 2)");
}

TEST(Files, CreateFoldersRefusesFileInTheWay) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(create_folders(dir.path() / "file" / "below"));
    EXPECT_FALSE(create_folders(dir.path() / "file"));
    EXPECT_FALSE(read_whole_file(dir.path() / "absent"));
}

TEST(Files, CreateFoldersTightensAndChecksAnExistingFolder) {
    testing::TempDir dir;
    const auto folder = dir.path() / "ours";
    fs::create_directory(folder);
    for (const unsigned mode : {0777u, 0775u, 0757u}) {
        ::chmod(folder.c_str(), mode);
        ASSERT_TRUE(create_folders(folder));
        EXPECT_EQ(testing::mode_of(folder), 0700u) << mode;
    }
    // Others may read: left as the user made it.
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(create_folders(folder));
    EXPECT_EQ(testing::mode_of(folder), 0755u);
    // A link to a folder of this user is followed.
    fs::create_directory_symlink(folder, dir.path() / "link");
    ASSERT_TRUE(create_folders(dir.path() / "link" / "below"));
    EXPECT_TRUE(fs::is_directory(folder / "below"));

    if (::getuid() != 0) GTEST_SKIP() << "folders of another user need root to make";
    constexpr uid_t kNobody = 65534;
    const auto foreign = dir.path() / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0777);
    ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);
    fs::create_directory_symlink(foreign, dir.path() / "data");
    struct Case {
        fs::path path;
        fs::path refused;
    };
    const Case cases[] = {
        {foreign, foreign},                                       // the folder itself
        {dir.path() / "data", dir.path() / "data"},               // a link to it
        {dir.path() / "data" / "cache", dir.path() / "data"},     // a folder below a link to it
    };
    for (const auto& c : cases) {
        const auto made = create_folders(c.path);
        ASSERT_FALSE(made) << c.path;
        EXPECT_EQ(made.error(), folder_of_another_user_text(c.refused));
    }
    EXPECT_FALSE(fs::exists(foreign / "cache"));
    EXPECT_EQ(testing::mode_of(foreign), 0777u);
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
    // A link, even a dangling one, is something there: nothing is written through it.
    fs::create_symlink(dir.path() / "victim", dir.path() / "link");
    const auto refused = create_new_file(dir.path() / "link", "bytes", Durability::Plain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(dir.path() / "victim"));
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
