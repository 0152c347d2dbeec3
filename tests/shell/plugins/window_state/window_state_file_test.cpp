#include "shell/plugins/window_state/window_state_file.hpp"

#include <gtest/gtest.h>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

TEST(WindowStateFile, RoundTripsEveryKey) {
    const auto text = format_window_states({{"main", WindowGeometry{1280, 800, -20, 40, 10, 20, true, false, true, false}}});
    for (const char* key :
         {"width", "height", "\"x\"", "\"y\"", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key;
    }
    const auto back = parse_window_states(text);
    ASSERT_EQ(back.size(), 1U);
    const auto& main = back.at("main");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.x, -20);
    EXPECT_EQ(main.y, 40);
    EXPECT_EQ(main.prev_x, 10);
    EXPECT_EQ(main.prev_y, 20);
    EXPECT_TRUE(main.maximized);
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.decorated);
    EXPECT_FALSE(main.fullscreen);
}

TEST(WindowStateFile, IsAnIndentedObjectWithTheEntriesInTheirOrder) {
    const WindowStateList entries{{"zeta", WindowGeometry{1, 2, 3, 4, 5, 6, false, true, true, false}},
                                  {"alpha", WindowGeometry{7, 8, -9, 10, 11, 12, true, false, false, true}}};
    Json expected = Json::object();
    for (const auto& [label, g] : entries) {
        expected[label] = Json{{"width", g.width},         {"height", g.height},   {"x", g.x},
                               {"y", g.y},                 {"prev_x", g.prev_x},   {"prev_y", g.prev_y},
                               {"maximized", g.maximized}, {"visible", g.visible}, {"decorated", g.decorated},
                               {"fullscreen", g.fullscreen}};
    }
    EXPECT_EQ(format_window_states(entries), expected.dump(2));
    EXPECT_EQ(format_window_states({}), Json::object().dump(2));
    EXPECT_EQ(parse_window_state_file(format_window_states(entries)).order, (std::vector<std::string>{"zeta", "alpha"}));
}

TEST(WindowStateFile, BadEntriesAndFilesAreSkipped) {
    const std::string good =
        R"({"width":800,"height":600,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
    const struct {
        const char* name;
        std::string text;
        std::size_t kept;
    } cases[] = {
        {"not json", "{", 0},
        {"an array", "[" + good + "]", 0},
        {"a good entry", R"({"main":)" + good + "}", 1},
        {"a missing key", R"({"main":{"width":800,"height":600},"other":)" + good + "}", 1},
        {"a fraction", R"({"main":{"width":800.5,"height":600,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", 0},
        {"a zero size", R"({"main":{"width":0,"height":600,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", 0},
        {"a text flag", R"({"main":{"width":8,"height":6,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":"no","visible":true,"decorated":true,"fullscreen":false}})", 0},
        {"a huge number", R"({"main":{"width":99999999999,"height":6,"x":1,"y":2,"prev_x":1,"prev_y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text).size(), c.kept) << c.name;
}

TEST(WindowStateFile, LoadNeverWaitsOnWhatIsNoFile) {
    testing::TempDir dir;
    const auto file = dir.path() / ".window-state.json";
    for (const auto& input : testing::planted_inputs()) {
        SCOPED_TRACE(input.name);
        std::filesystem::remove(file);
        input.plant(file);
        const auto loaded = load_window_states(dir.path(), ".window-state.json", std::vector<std::string>{"main"});
        EXPECT_TRUE(loaded.states.empty());
        // Nothing that could hold the file is set aside before a save: the save just replaces it.
        EXPECT_FALSE(loaded.refused);
        EXPECT_TRUE(input.intact(file));
    }
}

TEST(WindowStateFile, SaveSurvivesWhatIsLeftAtItsNames) {
    testing::TempDir dir;
    const auto folder = dir.path() / "config";
    const auto file = folder / ".window-state.json";
    const WindowStateList states{{"main", WindowGeometry{1280, 800}}};
    testing::expect_safe_replacement({
        .target = file,
        .temp = folder / ".window-state.json.tmp",
        .write = [&] { return save_window_states(folder, ".window-state.json", states); },
        .folder_at_target_text = "Is a directory (os error 21)",
        .foreign_folder_text = folder_of_another_user_text(folder),
    });
    ASSERT_TRUE(save_window_states(folder, ".window-state.json", states));
    EXPECT_EQ(load_window_states(folder, ".window-state.json").states.at("main").width, 1280);
}

TEST(WindowPlacement, APositionOnNoMonitorIsLeftToTheWindowManager) {
    const std::vector<ScreenRect> one{{0, 0, 1600, 1000}};
    const std::vector<ScreenRect> two{{0, 0, 1600, 1000}, {1600, 0, 1920, 1080}};
    const struct {
        const char* name;
        WindowGeometry stored;
        std::vector<ScreenRect> monitors;
        std::optional<std::pair<int, int>> position;
        int width, height;
    } cases[] = {
        {"on the monitor", {800, 600, 100, 50}, one, std::make_pair(100, 50), 800, 600},
        {"on a monitor that is gone", {800, 600, 2000, 100}, one, std::nullopt, 800, 600},
        {"on the second monitor", {800, 600, 2000, 100}, two, std::make_pair(2000, 100), 800, 600},
        {"far left", {800, 600, -5000, 0}, one, std::nullopt, 800, 600},
        {"title bar above the screen", {800, 600, 100, -40}, one, std::nullopt, 800, 600},
        {"only a sliver on screen", {800, 600, 1580, 100}, one, std::nullopt, 800, 600},
        {"grab-wide strip on screen", {800, 600, 1536, 100}, one, std::make_pair(1536, 100), 800, 600},
        {"larger than the monitor", {4000, 3000, 0, 0}, one, std::make_pair(0, 0), 1600, 1000},
        {"larger and off-screen", {4000, 3000, 9000, 9000}, one, std::nullopt, 1600, 1000},
        {"no monitors known", {800, 600, 10, 10}, {}, std::nullopt, 800, 600},
    };
    for (const auto& c : cases) {
        const auto placement = place_on_monitors(c.stored, c.monitors);
        EXPECT_EQ(placement.position, c.position) << c.name;
        EXPECT_EQ(placement.width, c.width) << c.name;
        EXPECT_EQ(placement.height, c.height) << c.name;
    }
}

}  // namespace
}  // namespace quorvalen
