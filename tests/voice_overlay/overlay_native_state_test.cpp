#include "voice_overlay/overlay_native_state.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "game_activity/overlay_link.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_texts.hpp"

namespace quorvalen {
namespace {

using testing::FakeOverlayPort;
using testing::TempDir;
using testing::TestShell;
using ManagedOverlay = ::quorvalen::VoiceOverlayState;

class VoiceOverlayState : public ::testing::Test {
protected:
    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
};

void on_another_thread(const std::function<void()>& work) { std::thread(work).join(); }

TEST_F(VoiceOverlayState, SchedulesBeforeTheRunShareOneClosureAndOneDuringTheRunQueuesAnother) {
    on_another_thread([&] { schedule_overlay_update(*state); });
    on_another_thread([&] { schedule_overlay_update(*state); });
    EXPECT_TRUE(state->update_pending.load());

    // One closure for the two, and one more queued while it runs.
    std::atomic<bool> first_run{true};
    port->placement = [&](OverlayNativeState& record) {
        if (first_run.exchange(false)) on_another_thread([&] { schedule_overlay_update(record); });
    };
    EXPECT_EQ(shell.run_pending(), 2u);
    EXPECT_EQ(port->placements.load(), 2);
    EXPECT_FALSE(state->update_pending.load());
}

// The hide reaches the UI thread after the update already queued; what the events thread then
// asks for must run after the hide, or the overlay stays hidden over the game.
TEST_F(VoiceOverlayState, AnUpdateAskedForAfterAHideFromAnotherThreadRunsAfterIt) {
    state->overlay_window = 0x2a;
    on_another_thread([&] { schedule_overlay_update(*state); });
    on_another_thread([&] {
        hide_overlay_window(*state);
        schedule_overlay_update(*state);
    });
    EXPECT_EQ(port->hides.load(), 1);
    EXPECT_EQ(shell.run_pending(), 2u);
    EXPECT_EQ(port->placements.load(), 2);
    EXPECT_FALSE(state->update_pending.load());
}

// Every move of the game window hides the overlay from the events thread and asks for a placement.
TEST_F(VoiceOverlayState, ABurstOfAThousandWindowMovesQueuesTwoUpdatesAndTheLastPlacementFollowsEveryHide) {
    state->overlay_window = 0x2a;
    port->log_ui_order = true;
    on_another_thread([&] {
        for (int move = 0; move < 1000; ++move) {
            hide_overlay_window(*state);
            schedule_overlay_update(*state);
        }
    });
    EXPECT_EQ(shell.run_pending(), 1000u + 2u);
    EXPECT_EQ(port->placements.load(), 2);
    const auto order = port->ui_order();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "place");
    EXPECT_EQ(std::count(order.begin(), order.end(), "hide"), 1000);
    EXPECT_FALSE(state->update_pending.load());

    // A quiet desktop afterwards: one request, one update, nothing left behind.
    on_another_thread([&] { schedule_overlay_update(*state); });
    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_EQ(port->placements.load(), 3);
}

TEST_F(VoiceOverlayState, AHandOverOnTheUiThreadPlacesAtOnceUnderTheRealLock) {
    bool pending_during_placement = true;
    port->placement = [&](OverlayNativeState& record) {
        std::lock_guard lock(record.producer_lock);
        pending_during_placement = record.update_pending.load();
    };
    schedule_overlay_update(*state);
    EXPECT_EQ(port->placements.load(), 1);
    EXPECT_FALSE(pending_during_placement);
    EXPECT_FALSE(state->update_pending.load());
    EXPECT_EQ(shell.run_pending(), 0u);

    // The request retires under the same lock and releases it before it schedules.
    request_overlay_update(*state);
    EXPECT_EQ(port->placements.load(), 2);
}

TEST_F(VoiceOverlayState, AfterTheLoopEndedTheFirstFailureIsKeptAndTheWindowHidden) {
    state->overlay_window = 0x2a00007;
    port->end_loop();
    on_another_thread([&] { schedule_overlay_update(*state); });
    EXPECT_EQ(last_overlay_error(*state), std::string(kUiThreadUnreachable));
    EXPECT_TRUE(state->failed.load());
    EXPECT_FALSE(state->update_pending.load());
    EXPECT_EQ(port->hides.load(), 1);

    record_overlay_error(*state, "Native overlay window events stopped.");
    schedule_overlay_update(*state);
    EXPECT_EQ(last_overlay_error(*state), std::string(kUiThreadUnreachable));
    EXPECT_TRUE(state->failed.load());
    EXPECT_EQ(port->hides.load(), 2);
}

TEST_F(VoiceOverlayState, HidingNeedsAWindow) {
    hide_overlay_window(*state);
    EXPECT_EQ(port->hides.load(), 0);
    state->overlay_window = 5;
    hide_overlay_window(*state);
    EXPECT_EQ(port->hides.load(), 1);
}

TEST_F(VoiceOverlayState, StopTellsTheEventsThreadToQuitAndWaitsForItOnce) {
    ManagedOverlay overlay(state);
    std::atomic<bool> thread_ended{false};
    state->events_thread_id = 4242;
    overlay.events_thread.emplace([record = state, &thread_ended] {
        pollfd wait{record->events_queue.fd(), POLLIN, 0};
        while (!record->stopped.load()) {
            ::poll(&wait, 1, -1);
            record->events_queue.take();
        }
        thread_ended = true;
    });
    stop_overlay_window_thread(overlay);
    EXPECT_TRUE(thread_ended.load());
    EXPECT_FALSE(overlay.events_thread.has_value());
    EXPECT_EQ(port->posts(), std::vector<EventsMessage>{EventsMessage::Quit});

    stop_overlay_window_thread(overlay);
    EXPECT_EQ(port->posts(), std::vector<EventsMessage>{EventsMessage::Quit});
}

TEST_F(VoiceOverlayState, StopWithoutAnEventsThreadRetiresTheProducerAndHides) {
    ManagedOverlay overlay(state);
    state->overlay_window = 9;
    state->target_stale = false;
    state->lease = 3;
    state->producer_revision = 8;
    state->connected = true;
    state->visible = true;
    state->participants.push_back(Participant{.id = "p", .name = "P"});
    state->render_revision = 5;

    stop_overlay_window_thread(overlay);
    EXPECT_TRUE(state->stopped.load());
    EXPECT_FALSE(state->lease.has_value());
    EXPECT_EQ(state->producer_revision, 0u);
    EXPECT_FALSE(state->connected);
    EXPECT_FALSE(state->visible);
    EXPECT_TRUE(state->participants.empty());
    EXPECT_EQ(state->render_revision, 6u);
    EXPECT_TRUE(state->target_stale.load());
    EXPECT_EQ(port->hides.load(), 1);
    EXPECT_TRUE(port->posts().empty());
}

TEST_F(VoiceOverlayState, AfterTheStopNothingIsScheduledOrWokenAndAQueuedRunOnlyClearsItsFlag) {
    ManagedOverlay overlay(state);
    on_another_thread([&] { schedule_overlay_update(*state); });
    stop_overlay_window_thread(overlay);
    state->events_thread_id = 77;
    on_another_thread([&] { schedule_overlay_update(*state); });
    wake_overlay_events(*state);
    EXPECT_TRUE(port->posts().empty());
    EXPECT_FALSE(state->wake_pending.load());

    EXPECT_EQ(shell.run_pending(), 1u);
    EXPECT_EQ(port->placements.load(), 0);
    EXPECT_FALSE(state->update_pending.load());
}

TEST_F(VoiceOverlayState, RaisingTheRenderRevisionHoldsAtTheLargestPageNumber) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {1, 2}, {kMaxPageCounter - 1, kMaxPageCounter}, {kMaxPageCounter, kMaxPageCounter}};
    for (const auto& [before, after] : cases) {
        state->render_revision = before;
        raise_render_revision(*state);
        EXPECT_EQ(state->render_revision, after) << before;
    }
    EXPECT_EQ(kMaxPageCounter, 9007199254740991u);
}

TEST_F(VoiceOverlayState, RetiringRaisesTheRenderRevisionOnlyWhenSomethingWasShownOrListed) {
    struct Case {
        const char* label;
        bool connected, visible, listed;
        std::uint64_t revision_after;
    };
    const Case cases[] = {
        {"nothing", false, false, false, 1}, {"connected", true, false, false, 2},
        {"visible", false, true, false, 2},  {"listed", false, false, true, 2},
    };
    for (const auto& c : cases) {
        state->render_revision = 1;
        state->lease = 4;
        state->connected = c.connected;
        state->visible = c.visible;
        if (c.listed) state->participants.push_back(Participant{.id = "a", .name = "A"});
        request_overlay_update(*state);
        EXPECT_EQ(state->render_revision, c.revision_after) << c.label;
        EXPECT_FALSE(state->lease.has_value()) << c.label;
        EXPECT_TRUE(state->participants.empty()) << c.label;
    }
}

TEST_F(VoiceOverlayState, AWakeIsPostedOnlyToARunningThreadAndOnlyOnceUntilTaken) {
    wake_overlay_events(*state);
    EXPECT_TRUE(port->posts().empty());
    EXPECT_FALSE(state->wake_pending.load());

    state->events_thread_id = 31;
    port->fail_posts = true;
    wake_overlay_events(*state);
    EXPECT_EQ(port->posts().size(), 1u);
    EXPECT_FALSE(state->wake_pending.load());

    port->fail_posts = false;
    wake_overlay_events(*state);
    wake_overlay_events(*state);
    EXPECT_EQ(port->posts().size(), 2u);
    EXPECT_TRUE(state->wake_pending.load());
    EXPECT_EQ(state->events_queue.take(), 1u);
    EXPECT_EQ(state->events_queue.take(), 0u);
}

TEST_F(VoiceOverlayState, DetectorFindsNothingBeforeTheOverlayRegisters) {
    state->target_stale = false;
    state->overlay_window = 3;
    state->events_thread_id = 31;
    game_activity::notify_overlay_of_running_games(shell);
    EXPECT_FALSE(state->target_stale.load());
    EXPECT_EQ(port->hides.load(), 0);
    EXPECT_TRUE(port->posts().empty());
}

TEST_F(VoiceOverlayState, DetectorMarksTheTargetStaleHidesAndWakesWithoutDoubling) {
    struct Case {
        const char* label;
        std::uint64_t window;
        std::uint32_t thread;
        bool stopped, pending, post_fails;
        int hides;
        std::size_t posts;
        bool pending_after;
    };
    const Case cases[] = {
        {"window and thread", 3, 31, false, false, false, 1, 1, true},
        {"no window", 0, 31, false, false, false, 0, 1, true},
        {"wake already pending", 3, 31, false, true, false, 1, 0, true},
        {"failed post", 3, 31, false, false, true, 1, 1, false},
        {"stopped", 3, 31, true, false, false, 1, 0, false},
        {"no thread", 3, 0, false, false, false, 1, 0, false},
    };
    for (const auto& c : cases) {
        TestShell case_shell(dir.path());
        auto case_port = std::make_shared<FakeOverlayPort>(case_shell);
        auto record = std::make_shared<OverlayNativeState>(case_shell, std::nullopt, default_overlay_settings(), case_port);
        manage_voice_overlay(case_shell, std::make_shared<ManagedOverlay>(record));
        record->target_stale = false;
        record->overlay_window = c.window;
        record->events_thread_id = c.thread;
        record->stopped = c.stopped;
        record->wake_pending = c.pending;
        case_port->fail_posts = c.post_fails;

        game_activity::notify_overlay_of_running_games(case_shell);
        EXPECT_TRUE(record->target_stale.load()) << c.label;
        EXPECT_EQ(case_port->hides.load(), c.hides) << c.label;
        EXPECT_EQ(case_port->posts().size(), c.posts) << c.label;
        EXPECT_EQ(record->wake_pending.load(), c.pending_after) << c.label;
    }
}

TEST_F(VoiceOverlayState, TheEventsQueueCountsPostsUntilTaken) {
    EventsQueue queue;
    ASSERT_GE(queue.fd(), 0);
    EXPECT_EQ(queue.take(), 0u);
    EXPECT_TRUE(queue.post());
    EXPECT_TRUE(queue.post());
    EXPECT_EQ(queue.take(), 2u);
    EXPECT_EQ(queue.take(), 0u);
}

}  // namespace
}  // namespace quorvalen
