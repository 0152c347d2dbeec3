#include <gtest/gtest.h>

#include "game_activity/game_views.hpp"
#include "game_activity/running_applications.hpp"

namespace quorvalen::game_activity {
namespace {

TEST(GameViews, RegisteredGameViewMembers) {
    RegisteredGameView view{"manual:1", "Mine", "mine.exe", std::nullopt, Source::manual, true, false};
    EXPECT_EQ(registered_game_view(view).dump(),
              R"({"executableName":"mine.exe","id":"manual:1","name":"Mine","running":false,"shareEnabled":true,"source":"manual"})");
    view.catalogId = "chess";
    view.source = Source::catalog;
    view.running = true;
    EXPECT_EQ(registered_game_view(view).dump(),
              R"({"catalogId":"chess","executableName":"mine.exe","id":"manual:1","name":"Mine","running":true,"shareEnabled":true,"source":"catalog"})");
}

TEST(GameViews, CurrentGameView) {
    EXPECT_EQ(current_game_view(CurrentGame{"manual:1", "Mine", 0}).dump(),
              R"({"gameId":"manual:1","name":"Mine","startedAt":0})");
    EXPECT_EQ(current_game_view(CurrentGame{"g", "n", 18446744073709551615ULL})["startedAt"].dump(),
              "18446744073709551615");
}

TEST(GameViews, SourceFieldReplacesAnEarlierValue) {
    nlohmann::json object = nlohmann::json::object();
    write_game_source_field(object, "source", Source::manual);
    write_game_source_field(object, "source", Source::catalog);
    EXPECT_EQ(object.dump(), R"({"source":"catalog"})");
}

InspectedProcess process(std::string name, std::uint32_t pid) {
    return InspectedProcess{"/bin/" + name, std::move(name), 133000000000000000ULL + pid, 0, pid};
}

std::vector<std::pair<std::string, std::uint32_t>> order(const std::vector<RunningApplication>& items) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& item : items) out.emplace_back(item.executableName, item.processId);
    return out;
}

TEST(GameViews, TheShellsJsonKeepsByteOrderAtEveryLevel) {
    nlohmann::json view = {{"b", {{"z", 1}, {"a", nullptr}}}, {"a", {{{"y", true}, {"x", 18446744073709551615ull}}}}};
    const Json converted = to_shell_json(view);
    EXPECT_EQ(converted.dump(), R"({"a":[{"x":18446744073709551615,"y":true}],"b":{"a":null,"z":1}})");
    EXPECT_EQ(converted.dump(), view.dump());
}

TEST(RunningApplications, OrderByNameBytesThenProcessId) {
    const DetectorHashKey key{1, 2};
    const std::vector<InspectedProcess> processes = {process("zeta.exe", 40), process("Alpha.exe", 7),
                                                     process("alpha.exe", 12), process("alpha.exe", 3)};
    const auto items = build_running_applications(key, processes);
    EXPECT_EQ(order(items), (std::vector<std::pair<std::string, std::uint32_t>>{
                                {"Alpha.exe", 7}, {"alpha.exe", 3}, {"alpha.exe", 12}, {"zeta.exe", 40}}));
    const auto second = build_running_applications(
        key, std::vector<InspectedProcess>{process("b.exe", 7), process("a.exe", 9), process("a.exe", 3),
                                           process("a.ex", 1)});
    EXPECT_EQ(order(second), (std::vector<std::pair<std::string, std::uint32_t>>{
                                 {"a.ex", 1}, {"a.exe", 3}, {"a.exe", 9}, {"b.exe", 7}}));
    EXPECT_EQ(second[0].name, "a.ex");
    EXPECT_EQ(second[1].name, "a");
    EXPECT_EQ(second[3].name, "b");
    EXPECT_EQ(second[1].processKey, make_process_key(key, process("a.exe", 3)));
}

TEST(RunningApplications, NamesAndBytesAboveAscii) {
    EXPECT_EQ(running_application_name("game.exe"), "game");
    EXPECT_EQ(running_application_name("Game.EXE"), "Game.EXE");
    EXPECT_EQ(running_application_name("game.Exe"), "game.Exe");
    EXPECT_EQ(running_application_name(".exe"), "");
    EXPECT_EQ(running_application_name("exe"), "exe");
    const auto items = build_running_applications(
        DetectorHashKey{}, std::vector<InspectedProcess>{process("\xC3\xA9.exe", 1), process("z.exe", 2),
                                                         process("Zoo.exe", 3), process("app.exe", 4)});
    EXPECT_EQ(order(items), (std::vector<std::pair<std::string, std::uint32_t>>{
                                {"Zoo.exe", 3}, {"app.exe", 4}, {"z.exe", 2}, {"\xC3\xA9.exe", 1}}));
}

TEST(RunningApplications, LongListsOrderLikeShortOnes) {
    const DetectorHashKey key{3, 4};
    for (const std::size_t count : {0u, 1u, 20u, 21u, 64u}) {
        std::vector<InspectedProcess> processes;
        for (std::size_t i = 0; i < count; ++i) {
            // Few distinct names and pids in no order, with repeats of both.
            processes.push_back(process("p" + std::to_string((i * 7) % 5) + ".exe", static_cast<std::uint32_t>((i * 13) % 9)));
        }
        const auto items = build_running_applications(key, processes);
        ASSERT_EQ(items.size(), count);
        // Reference: insertion one by one, which keeps equal items in list order.
        std::vector<RunningApplication> reference;
        collect_running_application_views(processes, key, reference);
        for (std::size_t end = 2; end <= reference.size(); ++end) {
            insert_running_application_view(std::span(reference.data(), end));
        }
        EXPECT_EQ(items, reference) << count;
        for (std::size_t i = 1; i < items.size(); ++i) {
            const auto& a = items[i - 1];
            const auto& b = items[i];
            EXPECT_TRUE(a.executableName < b.executableName ||
                        (a.executableName == b.executableName && a.processId <= b.processId));
        }
    }
}

TEST(RunningApplications, EqualItemsKeepTheirOrder) {
    std::vector<RunningApplication> items = {{"k1", "a", "a.exe", 5}, {"k2", "a", "a.exe", 5}, {"k0", "a", "a.exe", 4}};
    insert_running_application_view(std::span(items.data(), 2));
    insert_running_application_view(items);
    EXPECT_EQ(items[0].processKey, "k0");
    EXPECT_EQ(items[1].processKey, "k1");
    EXPECT_EQ(items[2].processKey, "k2");
}

TEST(RunningApplications, ViewMembers) {
    const RunningApplication item{"00000000000000ff", "game", "game.exe", 4242};
    EXPECT_EQ(running_application_view(item).dump(),
              R"({"executableName":"game.exe","name":"game","processId":4242,"processKey":"00000000000000ff"})");
}

}  // namespace
}  // namespace quorvalen::game_activity
