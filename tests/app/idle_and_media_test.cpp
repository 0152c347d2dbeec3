#include <gtest/gtest.h>

#include <fstream>

#include "app/idle_state.hpp"
#include "app/media_permission_reset.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

TEST(IdleState, ReplyKeysInOrderAndSupportedTrue) {
    TempDir dir;
    TestShell app(dir.path());
    app.user_idle_.answer = IdleSample{512, (std::uint64_t{1} << 32) + 256};
    const auto state = get_windows_idle_state(app);
    ASSERT_TRUE(state);
    EXPECT_EQ(windows_idle_state_json(*state).dump(), R"({"supported":true,"idleMs":512,"sampledAtMs":4294967552})");
}

TEST(IdleState, NoIdleInformationGivesTheFailureText) {
    TempDir dir;
    TestShell app(dir.path());
    app.user_idle_.answer.reset();
    const auto state = get_windows_idle_state(app);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Windows GetLastInputInfo failed.");
}

TEST(MediaPermissionReset, ResetsSixPermissionsInOrder) {
    TempDir dir;
    TestShell app(dir.path());
    app.add_window("main");
    const auto origins = trusted_web_app_origins();
    EXPECT_EQ(origins[0], "https://app.quorvalen.example");
    EXPECT_EQ(origins[1], "https://app-regional.quorvalen.example");
    EXPECT_EQ(origins[2], "https://app.quorvalen-regional.example");
    auto& store = app.media_permissions();
    store.set(origins[0], MediaKind::Microphone, PermissionState::Allow);
    store.set(origins[2], MediaKind::Camera, PermissionState::Deny);
    store.set("https://elsewhere.example", MediaKind::Microphone, PermissionState::Allow);

    const auto reset = reset_webview_media_permissions(app);
    ASSERT_TRUE(reset);
    EXPECT_EQ(*reset, (std::vector<std::string>{
                          "https://app.quorvalen.example: microphone", "https://app.quorvalen.example: camera",
                          "https://app-regional.quorvalen.example: microphone",
                          "https://app-regional.quorvalen.example: camera",
                          "https://app.quorvalen-regional.example: microphone",
                          "https://app.quorvalen-regional.example: camera"}));
    EXPECT_EQ(store.get(origins[0], MediaKind::Microphone), PermissionState::Default);
    EXPECT_EQ(store.get(origins[2], MediaKind::Camera), PermissionState::Default);
    // Only the service's own origins are touched.
    EXPECT_EQ(store.get("https://elsewhere.example", MediaKind::Microphone), PermissionState::Allow);
}

TEST(MediaPermissionReset, WithoutWindowMainNothingIsReset) {
    TempDir dir;
    TestShell app(dir.path());
    const auto origin = trusted_web_app_origins()[0];
    app.media_permissions().set(origin, MediaKind::Camera, PermissionState::Allow);
    const auto reset = reset_webview_media_permissions(app);
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error(), "Main WebView window was not found.");
    EXPECT_EQ(app.media_permissions().get(origin, MediaKind::Camera), PermissionState::Allow);
}

TEST(MediaPermissionReset, AResetLastsIntoTheNextRunAndAFailedWriteRejects) {
    TempDir dir;
    const auto file = dir.path() / "data" / std::string(kMediaPermissionFileName);
    const auto origin = trusted_web_app_origins()[1];
    {
        TestShell app(dir.path());
        app.add_window("main");
        ASSERT_TRUE(app.media_permissions().open(file));
        ASSERT_TRUE(app.media_permissions().set(origin, MediaKind::Microphone, PermissionState::Allow));
    }
    {
        TestShell app(dir.path());
        app.add_window("main");
        ASSERT_TRUE(app.media_permissions().open(file));
        EXPECT_EQ(app.media_permissions().get(origin, MediaKind::Microphone), PermissionState::Allow);
        ASSERT_TRUE(reset_webview_media_permissions(app));
    }
    TestShell next(dir.path());
    next.add_window("main");
    ASSERT_TRUE(next.media_permissions().open(file));
    EXPECT_EQ(next.media_permissions().get(origin, MediaKind::Microphone), PermissionState::Default);

    // The folder of the file turns into a plain file: the reset says why it could not be kept.
    ASSERT_TRUE(next.media_permissions().set(origin, MediaKind::Camera, PermissionState::Deny));
    std::filesystem::remove_all(file.parent_path());
    std::ofstream(file.parent_path()) << "x";
    const auto reset = reset_webview_media_permissions(next);
    ASSERT_FALSE(reset);
    EXPECT_NE(reset.error().find("(os error"), std::string::npos) << reset.error();
}

}  // namespace
}  // namespace quorvalen
