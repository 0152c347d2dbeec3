#pragma once
// What a broken or hostile setup leaves where the program reads or replaces a file, and the checks
// that every reader and writer of the program's files must pass against it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/files.hpp"
#include "support/result.hpp"

namespace quorvalen::testing {

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void put_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Things planted where a reader expects its file: a FIFO without a writer blocks a plain open and
// read forever, a link to /dev/zero never ends.
struct PlantedInput {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    // Whether what was planted is still there, unchanged.
    std::function<bool(const std::filesystem::path&)> intact;
};

inline std::vector<PlantedInput> planted_inputs() {
    namespace fs = std::filesystem;
    return {
        {"FIFO",
         [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }},
        {"link to /dev/zero",
         [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         [](const fs::path& path) { return fs::is_symlink(path) && fs::read_symlink(path) == "/dev/zero"; }},
    };
}

// A writer that replaces `target` by way of `temp`, and what it answers when it cannot.
struct ReplacedFile {
    std::filesystem::path target;
    std::filesystem::path temp;
    std::function<Status()> write;
    // The writer's error when a folder stands at the target.
    std::string folder_at_target_text;
    // Its error when its folder belongs to another user (tried only when the tests run as root).
    std::string foreign_folder_text;
    unsigned file_mode = 0600;
    // Whether the writer makes sure of its folder (most do; the program install writes beside the
    // program wherever it is).
    bool owns_folder = true;
    // Whether `temp` is the writer's own name, cleared before and after each write. A writer whose
    // every write has a temporary of its own leaves whatever stands at `temp` as it found it.
    bool owns_temp_name = true;
    // For a writer that does not own `temp`: whether it removes a regular file left there (what an
    // older version's writes left behind) while it keeps a link there, never followed.
    bool sweeps_temp_name = false;
};

// The old file of each case is "old"; what the writer writes is not looked at, only that it is a
// plain file of the right mode that took the old one's place.
inline void expect_safe_replacement(const ReplacedFile& file) {
    namespace fs = std::filesystem;
    const auto folder = file.target.parent_path();
    const auto reset = [&] {
        fs::remove_all(file.target);
        fs::remove_all(file.temp);
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        put_file(file.target, "old");
    };
    const auto expect_replaced = [&] {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file.target)));
        EXPECT_NE(file_text(file.target), "old");
        EXPECT_EQ(mode_of(file.target), file.file_mode);
        if (file.owns_temp_name) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file.temp)));
        }
    };
    {
        SCOPED_TRACE("a link planted at the temporary's name");
        reset();
        const auto victim = folder / "planted-victim";
        put_file(victim, "victim");
        fs::create_symlink(victim, file.temp);
        ASSERT_TRUE(file.write());
        EXPECT_EQ(file_text(victim), "victim");
        expect_replaced();
        if (!file.owns_temp_name) {
            EXPECT_TRUE(fs::is_symlink(file.temp));
        }
        fs::remove(victim);
    }
    {
        SCOPED_TRACE("a leftover temporary open to everyone");
        reset();
        put_file(file.temp, "leftover");
        ::chmod(file.temp.c_str(), 0666);
        ASSERT_TRUE(file.write());
        expect_replaced();
        if (file.sweeps_temp_name) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file.temp)));
        } else if (!file.owns_temp_name) {
            EXPECT_EQ(file_text(file.temp), "leftover");
        }
    }
    {
        SCOPED_TRACE("a folder at the target");
        reset();
        fs::remove(file.target);
        fs::create_directories(file.target / "inside");
        const auto written = file.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), file.folder_at_target_text);
        EXPECT_TRUE(fs::is_directory(file.target / "inside"));
        if (file.owns_temp_name) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(file.temp)));
        }
    }
    if (file.owns_folder) {
        SCOPED_TRACE("a folder that others may write into");
        reset();
        ::chmod(folder.c_str(), 0777);
        ASSERT_TRUE(file.write());
        EXPECT_EQ(mode_of(folder), 0700u);
        expect_replaced();
    }
    if (file.owns_folder && ::getuid() == 0) {
        SCOPED_TRACE("a folder of another user");
        reset();
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        const auto written = file.write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), file.foreign_folder_text);
        EXPECT_EQ(file_text(file.target), "old");
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        reset();
    }
}

}  // namespace quorvalen::testing
