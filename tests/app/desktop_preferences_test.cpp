#include "app/desktop_preferences.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;

struct Fixture : ::testing::Test {
    testing::TempDir dir;
    testing::TestShell app{dir.path()};
    fs::path file() { return *desktop_preferences_path(app); }
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
};

TEST(DesktopPreferences, ParseMatrix) {
    struct Case {
        const char* text;
        bool valid;
        bool close, pause;
    };
    const Case cases[] = {
        {R"({"closeToTray":false})", true, false, true},
        {R"({"closeToTray":false,"pauseAnimationsOnFocusLoss":false})", true, false, false},
        {R"({"x":{"deep":[1,null]},"closeToTray":true,"pauseAnimationsOnFocusLoss":false})", true, true, false},
        {" \t\r\n{}\n\n", true, true, true},
        {"[false]", true, false, true},
        {"[false,false]", true, false, false},
        {"[]", true, true, true},
        {"[true,true,true]", false, true, true},
        {R"({"closeToTray":"false"})", false, true, true},
        {R"({"closeToTray":0})", false, true, true},
        {R"({"closeToTray":null})", false, true, true},
        {R"({"closeToTray":false,"closeToTray":false})", false, true, true},
        {R"({"CloseToTray":false})", true, true, true},
        {"{} x", false, true, true},
        {"{}\f", false, true, true},
        {"\xEF\xBB\xBF{}", false, true, true},
        {"null", false, true, true},
        {"", false, true, true},
        {"   ", false, true, true},
        {"\"text\"", false, true, true},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_desktop_preferences(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->closeToTray, c.close) << c.text;
            EXPECT_EQ(parsed->pauseAnimationsOnFocusLoss, c.pause) << c.text;
        }
    }
}

TEST_F(Fixture, LoadFallsBackToDefaults) {
    EXPECT_TRUE(load_desktop_preferences(app).closeToTray);  // no file
    write(R"({"closeToTray":false,"pauseAnimationsOnFocusLoss":"no"})");
    const auto loaded = load_desktop_preferences(app);
    EXPECT_TRUE(loaded.closeToTray);
    EXPECT_TRUE(loaded.pauseAnimationsOnFocusLoss);
    app.paths_.unresolvable = true;
    EXPECT_TRUE(load_desktop_preferences(app).closeToTray);
}

TEST_F(Fixture, SetterWritesExactBytesAndKeepsOtherFlag) {
    DesktopWindowState state;
    write(R"({"closeToTray":true})");
    state.pauseAnimationsOnFocusLoss = load_desktop_preferences(app).pauseAnimationsOnFocusLoss;
    std::ofstream(tmp_sibling(file())) << "stale";
    EXPECT_EQ(set_close_to_tray_enabled(app, state, false), false);
    EXPECT_EQ(*read_whole_file(file()), "{\n  \"closeToTray\": false,\n  \"pauseAnimationsOnFocusLoss\": true\n}");
    EXPECT_FALSE(fs::exists(tmp_sibling(file())));
    EXPECT_FALSE(get_close_to_tray_enabled(state));

    EXPECT_EQ(set_pause_animations_on_focus_loss_enabled(app, state, false), false);
    EXPECT_EQ(*read_whole_file(file()), "{\n  \"closeToTray\": false,\n  \"pauseAnimationsOnFocusLoss\": false\n}");
    // Same value again still rewrites the file.
    fs::remove(file());
    EXPECT_EQ(set_pause_animations_on_focus_loss_enabled(app, state, false), false);
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(Fixture, FailedSaveLeavesFlagAndFile) {
    DesktopWindowState state;
    EXPECT_TRUE(set_close_to_tray_enabled(app, state, true));
    fs::remove(file());
    fs::create_directories(file() / "blocker");  // rename onto a non-empty folder fails
    const auto result = set_close_to_tray_enabled(app, state, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(get_close_to_tray_enabled(state));
    EXPECT_FALSE(fs::exists(tmp_sibling(file())));  // a failed save removes its temporary

    app.paths_.unresolvable = true;
    EXPECT_EQ(set_pause_animations_on_focus_loss_enabled(app, state, false).error(), "unknown path");
    EXPECT_TRUE(get_pause_animations_on_focus_loss_enabled(state));
}

TEST_F(Fixture, LoadNeverWaitsOnWhatIsNoFile) {
    fs::create_directories(file().parent_path());
    for (const auto& input : testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        fs::remove(file());
        input.plant(file());
        EXPECT_EQ(read_whole_file(file()).error(), kNotRegularFileText);
        const auto loaded = load_desktop_preferences(app);
        EXPECT_TRUE(loaded.closeToTray);
        EXPECT_TRUE(loaded.pauseAnimationsOnFocusLoss);
        EXPECT_TRUE(input.intact(file()));
    }
}

TEST_F(Fixture, SaveSurvivesWhatIsLeftAtItsNames) {
    testing::expect_safe_replacement({
        .target = file(),
        .temp = tmp_sibling(file()),
        .write = [&] { return save_desktop_preferences(app, false, true); },
        .folder_at_target_text = "Is a directory (os error 21)",
        .foreign_folder_text = folder_of_another_user_text(file().parent_path()),
    });
}

TEST_F(Fixture, FolderThatCannotBeCreatedIsASystemError) {
    DesktopWindowState state;
    fs::create_directories(dir.path());
    std::ofstream(dir.path() / "local") << "a file where the folder belongs";
    EXPECT_EQ(set_close_to_tray_enabled(app, state, false).error(), "File exists (os error 17)");
}

TEST_F(Fixture, StartOnLoginAsksThePluginAfterEveryChange) {
    EXPECT_EQ(get_start_on_windows_enabled(app), false);
    app.autostart_.forced_answer = false;
    EXPECT_EQ(set_start_on_windows_enabled(app, true), false);  // resolves with is-enabled, even false
    EXPECT_EQ(app.autostart_.calls, (std::vector<std::string>{"is_enabled", "enable", "is_enabled"}));

    app.autostart_.calls.clear();
    app.autostart_.disable_error = "registry says no";
    EXPECT_EQ(set_start_on_windows_enabled(app, false).error(), "registry says no");
    EXPECT_EQ(app.autostart_.calls, (std::vector<std::string>{"disable"}));

    app.autostart_.query_error = "query failed";
    EXPECT_EQ(get_start_on_windows_enabled(app).error(), "query failed");
    EXPECT_EQ(set_start_on_windows_enabled(app, true).error(), "query failed");
}

}  // namespace
}  // namespace quorvalen
