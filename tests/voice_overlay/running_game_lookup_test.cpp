#include "voice_overlay/running_game_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fakes/scripted_process_source.hpp"
#include "game_activity/game_activity_service.hpp"
#include "platform/proc_process_table.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/channel.hpp"

namespace quorvalen {
namespace {

using game_activity::RunningGameEntry;
using testing::scripted_process;
using testing::ScriptedProcessSource;

constexpr std::uint32_t kPid = 4242;
constexpr const char* kPath = "/home/ada/Games/Drive/game.exe";

RunningGameEntry entry_for(const InspectedProcess& process, std::string identity) {
    return {process.imagePath, process.executableName, process.creationTime, process.startedAtMs, process.processId,
            std::make_shared<const std::string>(std::move(identity))};
}

class VoiceOverlayPlacementRunningGame : public ::testing::Test {
protected:
    VoiceOverlayPlacementRunningGame() { processes.set_listing({running}); }

    std::shared_ptr<const std::string> find(std::uint32_t pid = kPid) {
        return find_running_game(stop, games, processes, pid);
    }

    InspectedProcess running = scripted_process(kPath, kPid, 5'000'000);
    game_activity::ServiceStopFlag stop;
    game_activity::RunningGameList games;
    ScriptedProcessSource processes;
};

TEST_F(VoiceOverlayPlacementRunningGame, GivesTheSharedIdentityOfTheFirstEntryWithAllThreeFieldsEqual) {
    const auto other = scripted_process("/other.exe", 7);
    processes.set_listing({running, other});
    games.entries = {entry_for(other, "manual:7"), entry_for(running, "manual:1"), entry_for(running, "manual:2")};
    const auto found = find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found, games.entries[1].gameIdentity);
    EXPECT_EQ(find(7), games.entries[0].gameIdentity);
}

TEST_F(VoiceOverlayPlacementRunningGame, AProcessIdReusedWithAnotherStartOrProgramIsNoGame) {
    auto earlier = entry_for(running, "manual:1");
    earlier.creationTime -= 1;
    auto other_path = entry_for(running, "manual:2");
    other_path.imagePath = "/home/ada/Games/Drive/Game.exe";
    auto other_pid = entry_for(running, "manual:3");
    other_pid.processId = kPid + 1;
    games.entries = {earlier, other_path, other_pid};
    EXPECT_EQ(find(), nullptr);
}

TEST_F(VoiceOverlayPlacementRunningGame, NothingWhileGameActivityStopsOrTheProcessCannotBeInspected) {
    games.entries = {entry_for(running, "manual:1")};
    stop.raised = true;
    EXPECT_EQ(find(), nullptr);
    stop.raised = false;
    processes.set_inspection(kPid, std::nullopt);
    EXPECT_EQ(find(), nullptr);
    EXPECT_EQ(find(0), nullptr);
}

TEST_F(VoiceOverlayPlacementRunningGame, TheProgramItselfNeverMatches) {
    const auto own = static_cast<std::uint32_t>(::getpid());
    games.entries = {entry_for(scripted_process("/proc/self/exe.exe", own), "manual:1")};
    EXPECT_EQ(find_running_game(stop, games, ProcProcessTable::live(), own), nullptr);
}

TEST_F(VoiceOverlayPlacementRunningGame, TheTrackersLookupFindsNothingWhileGameActivityIsNotThere) {
    auto shared_games = std::make_shared<game_activity::RunningGameList>();
    shared_games->entries = {entry_for(running, "manual:1")};
    auto shared_stop = std::make_shared<game_activity::ServiceStopFlag>();
    auto source = std::make_shared<ScriptedProcessSource>();
    source->set_listing({running});
    bool present = false;
    const auto finder = running_game_finder(
        [&]() -> std::optional<GameActivityView> {
            if (!present) return std::nullopt;
            return GameActivityView{shared_stop, shared_games};
        },
        source);
    EXPECT_EQ(finder(kPid), nullptr);
    present = true;
    EXPECT_EQ(finder(kPid), shared_games->entries[0].gameIdentity);
    shared_stop->raised = true;
    EXPECT_EQ(finder(kPid), nullptr);
}

TEST_F(VoiceOverlayPlacementRunningGame, TheProgramsLookupReadsTheManagedGameActivity) {
    testing::TempDir dir;
    testing::TestShell shell(dir.path());
    const auto lookup = managed_game_activity(shell);
    EXPECT_EQ(lookup(), std::nullopt);

    auto activity = std::make_shared<game_activity::GameActivityState>(
        bounded_channel<game_activity::DetectorMessage>(1).sender,
        bounded_channel<game_activity::PublisherMessage>(1).sender,
        bounded_channel<game_activity::CatalogSyncRequest>(1).sender);
    ASSERT_TRUE(shell.states().manage(activity));
    const auto view = lookup();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->stop, activity->stop_flag);
    EXPECT_EQ(view->games, activity->running_games);
}

}  // namespace
}  // namespace quorvalen
