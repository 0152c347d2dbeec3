#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "shell/media_permissions.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;

constexpr std::string_view kApp = "https://app.example";

TEST(MediaPermissionStore, DecisionsSurviveARestartInAPrivateFile) {
    TempDir dir;
    const auto file = dir.path() / "data" / "media-permissions.json";
    {
        MediaPermissionStore first_run;
        ASSERT_TRUE(first_run.open(file));
        ASSERT_TRUE(first_run.set(kApp, MediaKind::Microphone, PermissionState::Allow));
        ASSERT_TRUE(first_run.set("https://other.example", MediaKind::Camera, PermissionState::Deny));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(tmp_sibling(file)));

    MediaPermissionStore second_run;
    ASSERT_TRUE(second_run.open(file));
    EXPECT_EQ(second_run.get(kApp, MediaKind::Microphone), PermissionState::Allow);
    EXPECT_EQ(second_run.get(kApp, MediaKind::Camera), PermissionState::Default);
    EXPECT_EQ(second_run.get("https://other.example", MediaKind::Camera), PermissionState::Deny);
}

TEST(MediaPermissionStore, AResetDecisionIsAskedAgainAfterARestart) {
    TempDir dir;
    const auto file = dir.path() / "media-permissions.json";
    {
        MediaPermissionStore run;
        ASSERT_TRUE(run.open(file));
        ASSERT_TRUE(run.set(kApp, MediaKind::Camera, PermissionState::Allow));
        ASSERT_TRUE(run.set(kApp, MediaKind::Camera, PermissionState::Default));
    }
    MediaPermissionStore next;
    ASSERT_TRUE(next.open(file));
    EXPECT_EQ(next.get(kApp, MediaKind::Camera), PermissionState::Default);
}

TEST(MediaPermissionStore, ADamagedFileIsReportedAndReplacedAtTheNextDecision) {
    TempDir dir;
    const auto file = dir.path() / "media-permissions.json";
    for (const std::string damaged : {"{\"https://app.example\": {\"microphone\": \"allow\"", "[1]", "\xff"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        MediaPermissionStore run;
        const auto opened = run.open(file);
        ASSERT_FALSE(opened) << damaged;
        EXPECT_EQ(run.get(kApp, MediaKind::Microphone), PermissionState::Default);
        ASSERT_TRUE(run.set(kApp, MediaKind::Camera, PermissionState::Deny));
        MediaPermissionStore next;
        ASSERT_TRUE(next.open(file));
        EXPECT_EQ(next.get(kApp, MediaKind::Camera), PermissionState::Deny);
    }
}

TEST(MediaPermissionStore, AFailedWriteKeepsTheDecisionForThisRunAndGivesTheSystemText) {
    TempDir dir;
    std::ofstream(dir.path() / "not-a-folder") << "x";
    MediaPermissionStore run;
    ASSERT_TRUE(run.open(dir.path() / "not-a-folder" / "media-permissions.json"));
    const auto kept = run.set(kApp, MediaKind::Microphone, PermissionState::Allow);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().find("(os error"), std::string::npos) << kept.error();
    EXPECT_EQ(run.get(kApp, MediaKind::Microphone), PermissionState::Allow);
}

}  // namespace
}  // namespace quorvalen
