#include "app/post_update.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kNow = 1'800'000'000'000;

struct PostUpdate : ::testing::Test {
    testing::TempDir dir;
    testing::TestShell app{dir.path()};
    ClockFn clock = [] { return Result<std::uint64_t>(kNow); };
    fs::path marker() { return *post_update_marker_path(app); }
    void write_marker(const std::string& text) {
        fs::create_directories(marker().parent_path());
        std::ofstream(marker(), std::ios::binary) << text;
    }
    bool consume() {
        bool started = false;
        consume_post_update_marker(app, clock, [&] { started = true; });
        return started;
    }
};

TEST_F(PostUpdate, ArmValidatesTheVersion) {
    struct Case {
        std::string version;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"  1.2.3\t", nullptr},
        {std::string(64, 'a'), nullptr},
        {"1.0.0-beta.2+build_7", nullptr},
        {std::string(65, 'a'), "The target update version is invalid."},
        {"   ", "The target update version is invalid."},
        {"", "The target update version is invalid."},
        {"1.0 beta", "The target update version contains unsupported characters."},
        {"1/0", "The target update version contains unsupported characters."},
        {"1.0\xC3\xA9", "The target update version contains unsupported characters."},
        {"\xD9\xA1", "The target update version contains unsupported characters."},  // Arabic-Indic digit
    };
    for (const auto& c : cases) {
        const auto result = arm_post_update_foreground(app, c.version, clock);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << c.version;
        } else {
            ASSERT_FALSE(result) << c.version;
            EXPECT_EQ(result.error(), c.error) << c.version;
        }
    }
}

TEST_F(PostUpdate, ArmWritesExactBytesAndReplaces) {
    app.autostart_.enabled = true;
    ASSERT_TRUE(arm_post_update_foreground(app, " 0.1.30 ", clock));
    app.autostart_.query_error = "unavailable";  // counts as false
    ASSERT_TRUE(arm_post_update_foreground(app, "0.1.31", clock));
    EXPECT_EQ(*read_whole_file(marker()),
              "{\n  \"targetVersion\": \"0.1.31\",\n  \"createdAtMs\": 1800000000000,\n  \"restoreAutostart\": false\n}");
    const auto parsed = parse_post_update_marker(*read_whole_file(marker()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->createdAtMs, kNow);
}

TEST_F(PostUpdate, ArmReportsFolderAndClockFailures) {
    clock = [] { return Result<std::uint64_t>(fail("second time provided was later than self")); };
    EXPECT_EQ(arm_post_update_foreground(app, "1", clock).error(), "second time provided was later than self");
    EXPECT_FALSE(fs::exists(marker()));
    app.paths_.unresolvable = true;
    EXPECT_EQ(arm_post_update_foreground(app, "1", clock).error(), "unknown path");
    EXPECT_EQ(clear_post_update_foreground(app).error(), "unknown path");
}

TEST_F(PostUpdate, ClearDeletesOrResolvesWithNothing) {
    EXPECT_TRUE(clear_post_update_foreground(app));
    ASSERT_TRUE(arm_post_update_foreground(app, "1", clock));
    EXPECT_TRUE(clear_post_update_foreground(app));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(PostUpdate, ArmSurvivesWhatIsLeftAtItsNames) {
    testing::expect_safe_replacement({
        .target = marker(),
        .temp = tmp_sibling(marker()),
        .write = [&] { return arm_post_update_foreground(app, "1.2.3", clock); },
        .folder_at_target_text = "Is a directory (os error 21)",
        .foreign_folder_text = folder_of_another_user_text(marker().parent_path()),
    });
}

TEST_F(PostUpdate, ConsumeNeverWaitsOnWhatIsNoFile) {
    fs::create_directories(marker().parent_path());
    for (const auto& input : testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        fs::remove(marker());
        input.plant(marker());
        EXPECT_FALSE(consume());
        EXPECT_TRUE(input.intact(marker()));  // nothing read, nothing deleted
    }
}

TEST(PostUpdateMarker, ParseMatrix) {
    const char* valid[] = {
        R"( {"targetVersion":"1","createdAtMs":5,"restoreAutostart":true,"extra":[1]} )",
        R"(["1",5,false])",
        "{\"targetVersion\":\"1\",\"createdAtMs\":18446744073709551615,\"restoreAutostart\":true}\r\n",
    };
    for (const char* text : valid) EXPECT_TRUE(parse_post_update_marker(text)) << text;
    const char* invalid[] = {
        R"({"targetVersion":"1","createdAtMs":5})",
        R"({"targetVersion":"1","createdAtMs":5,"restoreAutostart":true,"createdAtMs":5})",
        R"({"targetVersion":"1","createdAtMs":-5,"restoreAutostart":true})",
        R"({"targetVersion":"1","createdAtMs":5.5,"restoreAutostart":true})",
        R"({"targetVersion":"1","createdAtMs":18446744073709551616,"restoreAutostart":true})",
        R"({"targetVersion":1,"createdAtMs":5,"restoreAutostart":true})",
        R"({"targetVersion":"1","createdAtMs":5,"restoreAutostart":"true"})",
        R"(["1",5])",
        R"(["1",5,true,1])",
        "null",
    };
    for (const char* text : invalid) EXPECT_FALSE(parse_post_update_marker(text)) << text;
}

TEST(PostUpdateMarker, AcceptanceWindowBounds) {
    const auto at = [](std::uint64_t created, std::string version = "0.1.31") {
        return is_post_update_marker_current({std::move(version), created, false}, "0.1.31", kNow);
    };
    EXPECT_TRUE(at(kNow + 300'000));
    EXPECT_FALSE(at(kNow + 300'001));
    EXPECT_TRUE(at(kNow - 1'800'000));
    EXPECT_FALSE(at(kNow - 1'800'001));
    EXPECT_FALSE(at(kNow, "v0.1.31"));
    EXPECT_FALSE(at(kNow, "0.1.31 "));
    EXPECT_TRUE(is_post_update_marker_current({"1", UINT64_MAX, false}, "1", UINT64_MAX - 5));  // saturates
}

TEST_F(PostUpdate, ConsumeDeletesAndHonoursCurrentMarkerOnce) {
    app.autostart_.enabled = true;
    ASSERT_TRUE(arm_post_update_foreground(app, "0.1.31", clock));
    app.autostart_.enabled = false;  // switched off between arming and the restart
    EXPECT_TRUE(consume());
    EXPECT_TRUE(app.autostart_.enabled);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(consume());
}

TEST_F(PostUpdate, ConsumeIgnoresStaleOrBrokenMarkersButDeletesThem) {
    const std::string markers[] = {
        R"({"targetVersion":"0.1.30","createdAtMs":1800000000000,"restoreAutostart":true})",
        R"({"targetVersion":"0.1.31","createdAtMs":1,"restoreAutostart":true})",
        R"({"targetVersion":"0.1.31","createdAtMs":1800000000000})",
        "garbage",
    };
    for (const auto& text : markers) {
        write_marker(text);
        EXPECT_FALSE(consume()) << text;
        EXPECT_FALSE(fs::exists(marker())) << text;
        EXPECT_TRUE(app.autostart_.calls.empty()) << text;
    }
}

TEST_F(PostUpdate, ForegroundSequenceOrderAndTimings) {
    auto main = app.add_window("main");
    std::vector<long> sleeps;
    const Sleeper sleeper = [&](std::chrono::milliseconds d) { sleeps.push_back(static_cast<long>(d.count())); };

    bring_main_window_forward(app, sleeper);
    EXPECT_EQ(sleeps, (std::vector<long>{700, 650, 150}));
    const std::vector<std::string> base = {"unminimize", "show", "set_always_on_top(true)", "set_focus",
                                           "set_always_on_top(false)", "set_focus", "is_focused"};
    auto expected = base;
    expected.push_back("request_user_attention(informational)");
    EXPECT_EQ(main->operations(), expected);

    // Focused: no attention request. Failing operations do not stop the sequence.
    auto focused = app.add_window("main");
    focused->set_focused_answer(true);
    focused->fail_operation("show");
    focused->fail_operation("set_focus");
    bring_main_window_forward(app, sleeper);
    EXPECT_EQ(focused->operations(), base);

    auto failing_query = app.add_window("main");
    failing_query->set_focused_answer(std::nullopt);
    bring_main_window_forward(app, sleeper);
    EXPECT_EQ(failing_query->operations().back(), "request_user_attention(informational)");

    app.remove_window("main");
    sleeps.clear();
    bring_main_window_forward(app, sleeper);
    EXPECT_EQ(sleeps, std::vector<long>{700});
}

}  // namespace
}  // namespace quorvalen
