#include "shell/plugins/updater/program_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ProgramInstall, ReplacesTheProgramWithAnExecutableFile) {
    TempDir dir;
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    ::chmod(program.c_str(), 0755);

    ASSERT_TRUE(install_program_file(program, "new program"));
    EXPECT_EQ(*read_whole_file(program), "new program");
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_FALSE(std::filesystem::exists(program_update_temp(program)));
    EXPECT_EQ(program_update_temp(program), dir.path() / ".quorvalen.update");
}

TEST(ProgramInstall, SurvivesWhatIsLeftAtItsNames) {
    TempDir dir;
    const auto program = dir.path() / "bin" / "quorvalen";
    testing::expect_safe_replacement({
        .target = program,
        .temp = program_update_temp(program),
        .write = [&] { return install_program_file(program, "new program"); },
        .folder_at_target_text = "The update could not be installed: Is a directory (os error 21)",
        .file_mode = 0755,
        .owns_folder = false,
    });
}

TEST(ProgramInstall, FailureLeavesTheInstalledProgramUntouched) {
    TempDir dir;
    // The rename cannot replace a folder that stands where the program should be.
    const auto folder_program = dir.path() / "in-the-way";
    std::filesystem::create_directory(folder_program);
    write(folder_program / "kept", "kept");
    const auto replaced = install_program_file(folder_program, "new program");
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("The update could not be installed: ")) << replaced.error();
    EXPECT_EQ(*read_whole_file(folder_program / "kept"), "kept");
    EXPECT_FALSE(std::filesystem::exists(program_update_temp(folder_program)));

    // The temporary cannot be written when a folder is in its way.
    const auto program = dir.path() / "quorvalen";
    write(program, "old program");
    std::filesystem::create_directory(program_update_temp(program));
    ASSERT_FALSE(install_program_file(program, "new program"));
    EXPECT_EQ(*read_whole_file(program), "old program");

    EXPECT_FALSE(install_program_file({}, "new program"));
}

}  // namespace
}  // namespace quorvalen
