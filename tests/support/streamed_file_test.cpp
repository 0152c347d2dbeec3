// A file read piece by piece after it was opened: its bytes as they were, or a failure once it
// changed, never a mix.
#include "support/streamed_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
}

// A modification time well in the past, so that any later write moves it whatever the clock's
// granularity.
void age(const fs::path& path) {
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads in pieces of `piece` bytes, running `between` after the first piece.
Result<std::string> read_all(const StreamedFile& file, std::size_t piece, const std::function<void()>& between = {}) {
    std::string out;
    std::string buffer(piece, '\0');
    for (bool first = true;; first = false) {
        auto count = read_streamed_file(file, out.size(), buffer);
        if (!count) return fail(count.error());
        if (*count == 0) return out;
        out.append(buffer, 0, *count);
        if (first && between) between();
    }
}

TEST(StreamedFile, ReadsTheBytesOfTheFileAsItWasOpened) {
    testing::TempDir dir;
    const auto path = dir.path() / "body.bin";
    write(path, std::string("ab\0cdefgh", 9));
    age(path);
    auto file = open_streamed_file(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->length, 9u);
    EXPECT_EQ(read_all(*file, 4), std::string("ab\0cdefgh", 9));

    // A new file renamed over the name, or the name removed, leaves the open file as it was.
    auto replaced = open_streamed_file(path);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read_all(*replaced, 4,
                       [&] {
                           write(dir.path() / "new", "something else entirely");
                           fs::rename(dir.path() / "new", path);
                           fs::remove(path);
                       }),
              std::string("ab\0cdefgh", 9));
}

TEST(StreamedFile, AFileChangedOnTheWayFailsTheRead) {
    const std::string changed(kStreamedFileChangedText);
    const struct {
        const char* label;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"grown", [](const fs::path& p) { write(p, "more", std::ios::app); }},
        {"cut short", [](const fs::path& p) { fs::resize_file(p, 3); }},
        {"rewritten in place, same length",
         [](const fs::path& p) {
             std::fstream file(p, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(6);
             file << "XY";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir dir;
        const auto path = dir.path() / "body.bin";
        write(path, "0123456789");
        age(path);
        auto file = open_streamed_file(path);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(read_all(*file, 4, [&] { c.change(path); }), fail(changed));
    }
}

TEST(StreamedFile, OnlyARegularFileIsOpened) {
    testing::TempDir dir;
    EXPECT_EQ(open_streamed_file(dir.path()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(open_streamed_file(dir.path() / "missing").error(), "No such file or directory (os error 2)");
    // A FIFO without a writer would block a plain open forever.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(open_streamed_file(dir.path() / "fifo").error(), "Not a regular file");
}

}  // namespace
}  // namespace quorvalen
