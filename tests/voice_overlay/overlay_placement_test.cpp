#include "voice_overlay/overlay_placement.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness/case_name.hpp"
#include "shell/testing/test_shell.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/fake_overlay_window_ops.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/render_snapshot_json.hpp"

namespace quorvalen {
namespace {

using testing::FakeOverlayPort;
using testing::FakeOverlayWindowOps;
using testing::TempDir;
using testing::TestShell;

constexpr std::uint64_t kOverlay = 0x3c00005;
constexpr std::uint64_t kGame = 0x1200001;
constexpr std::uint64_t kOther = 0x1400001;

// A record in which every show condition holds: a call with one participant, both web views
// ready, the page loaded, a fresh target over the foreground game.
class VoiceOverlayPlacement : public ::testing::Test {
protected:
    VoiceOverlayPlacement() {
        port->placement = [this](OverlayNativeState& record) { show_voice_overlay(record, ops); };
        state->overlay_window = kOverlay;
        state->webview_ready = 3;
        state->target_stale = false;
        state->page_loaded = true;
        state->lease = 1;
        state->connected = true;
        state->participants.push_back(Participant{.id = "u1", .name = "Ada", .avatar = std::nullopt});
        state->target = ForegroundTarget{std::make_shared<const std::string>("manual:1"), kGame, 10, 20, 800, 600};
        ops.foreground = kGame;
    }

    std::string expected_payload() {
        return json_write_render_snapshot(RenderSnapshot{state->render_revision, state->settings.enabled,
                                                         state->visible, state->settings, state->participants});
    }

    TempDir dir;
    TestShell shell{dir.path()};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
    FakeOverlayWindowOps ops;
};

TEST_F(VoiceOverlayPlacement, ShowsOverTheTargetOnEveryRunAndRaisesTheRevisionOnlyWhenItBecomesVisible) {
    const auto before = state->render_revision;
    show_voice_overlay(*state, ops);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(state->render_revision, before + 1);
    ASSERT_EQ(ops.placed.size(), 1u);
    EXPECT_EQ(ops.placed[0].first, kOverlay);
    EXPECT_EQ(ops.placed[0].second, (ScreenRect{10, 20, 800, 600}));
    EXPECT_TRUE(ops.hidden.empty());

    show_voice_overlay(*state, ops);
    EXPECT_EQ(ops.placed.size(), 2u);
    EXPECT_EQ(state->render_revision, before + 1);
}

struct Breakage {
    const char* what;
    std::function<void(OverlayNativeState&, FakeOverlayWindowOps&)> apply;
};
void PrintTo(const Breakage& row, std::ostream* out) { *out << row.what; }


class VoiceOverlayPlacementCondition : public VoiceOverlayPlacement,
                                       public ::testing::WithParamInterface<Breakage> {};

TEST_P(VoiceOverlayPlacementCondition, FailingAloneHidesAndClearsVisibleWithOneRaise) {
    state->visible = true;
    const auto before = state->render_revision;
    GetParam().apply(*state, ops);
    const auto overlay = state->overlay_window.load();
    show_voice_overlay(*state, ops);
    EXPECT_FALSE(state->visible) << GetParam().what;
    EXPECT_EQ(state->render_revision, before + 1) << GetParam().what;
    if (overlay != 0) {
        EXPECT_EQ(ops.hidden, std::vector<std::uint64_t>{overlay}) << GetParam().what;
    } else {
        EXPECT_TRUE(ops.hidden.empty()) << GetParam().what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachOfTheThirteen, VoiceOverlayPlacementCondition,
    ::testing::Values(
        Breakage{"stopped", [](auto& s, auto&) { s.stopped = true; }},
        Breakage{"failed", [](auto& s, auto&) { s.failed = true; }},
        Breakage{"only the main web view ready", [](auto& s, auto&) { s.webview_ready = 2; }},
        Breakage{"page not loaded", [](auto& s, auto&) { s.page_loaded = false; }},
        Breakage{"overlay switched off", [](auto& s, auto&) { s.settings.enabled = false; }},
        Breakage{"no lease", [](auto& s, auto&) { s.lease.reset(); }},
        Breakage{"not connected", [](auto& s, auto&) { s.connected = false; }},
        Breakage{"nobody in the call", [](auto& s, auto&) { s.participants.clear(); }},
        Breakage{"target stale", [](auto& s, auto&) { s.target_stale = true; }},
        Breakage{"switching", [](auto& s, auto&) { s.switching = true; }},
        Breakage{"no target", [](auto& s, auto&) { s.target.reset(); }},
        Breakage{"no overlay window", [](auto& s, auto&) { s.overlay_window = 0; }},
        Breakage{"game listed as disabled", [](auto& s, auto&) { s.settings.disabledGameIds = {"manual:1"}; }},
        Breakage{"another window in front", [](auto&, auto& o) { o.foreground = kOther; }},
        Breakage{"game window hidden", [](auto&, auto& o) { o.flags(kGame).visible = false; }},
        Breakage{"game window minimised", [](auto&, auto& o) { o.flags(kGame).iconic = true; }},
        Breakage{"game window on another desktop", [](auto&, auto& o) { o.flags(kGame).cloaked = true; }},
        Breakage{"desktop question failed", [](auto&, auto& o) { o.flags(kGame).cloaked = std::nullopt; }},
        Breakage{"screen not composited", [](auto&, auto& o) { o.composited = false; }},
        Breakage{"move failed", [](auto&, auto& o) { o.place_succeeds = false; }},
        Breakage{"focus moved during the move",
                 [](auto&, auto& o) { o.on_place = [&o] { o.foreground = kOther; }; }}),
    [](const auto& row) { return testing::case_name(row.param.what); });

TEST_F(VoiceOverlayPlacement, AForegroundChangeDuringTheMoveHidesAgainInTheSameRun) {
    ops.on_place = [this] { ops.foreground = kOther; };
    show_voice_overlay(*state, ops);
    EXPECT_EQ(ops.placed.size(), 1u);
    EXPECT_EQ(ops.hidden, std::vector<std::uint64_t>{kOverlay});
    EXPECT_FALSE(state->visible);
}

TEST_F(VoiceOverlayPlacement, ADisabledIdentityInOtherLetterCaseDoesNotHide) {
    Settings settings = default_overlay_settings();
    settings.disabledGameIds = {"Manual:1", "manual:10", "manual:"};
    EXPECT_TRUE(overlay_allowed_for_game(settings, "manual:1"));
    settings.disabledGameIds.push_back("manual:1");
    EXPECT_FALSE(overlay_allowed_for_game(settings, "manual:1"));
    settings.disabledGameIds.clear();
    settings.enabled = false;
    EXPECT_FALSE(overlay_allowed_for_game(settings, "manual:1"));
}

TEST_F(VoiceOverlayPlacement, SendsTheStateToTheRendererOnceForEachRevision) {
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 1u);
    EXPECT_EQ(ops.emissions[0].event, "voice-overlay:state");
    EXPECT_EQ(ops.emissions[0].payload, expected_payload());
    EXPECT_EQ(state->emitted_revision, state->render_revision);

    show_voice_overlay(*state, ops);
    EXPECT_EQ(ops.emissions.size(), 1u);
}

TEST_F(VoiceOverlayPlacement, EveryFinishedPageLoadMakesThePageGetTheStateAgain) {
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 1u);
    const auto revision = state->render_revision;

    // Scheduled from the UI thread, the placement runs inside the handler; each state has been
    // handed to the page before the next load.
    ops.settle_all();
    on_overlay_page_load(state, ops, PageLoadEvent::Started);
    EXPECT_FALSE(state->page_loaded);
    ops.settle_all();
    on_overlay_page_load(state, ops, PageLoadEvent::Finished);
    EXPECT_TRUE(state->page_loaded);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(ops.emissions.size(), 3u);  // hidden while loading, then shown again
    EXPECT_EQ(port->hides.load(), 2);

    // A load with nothing changed still sends.
    ops.settle_all();
    on_overlay_page_load(state, ops, PageLoadEvent::Finished);
    EXPECT_EQ(ops.emissions.size(), 4u);
    EXPECT_EQ(ops.emissions.back().payload, expected_payload());
    EXPECT_GT(state->render_revision, revision);
    // Styles are applied only while the overlay has no window id yet.
    EXPECT_EQ(ops.style_reads, 0);
}

TEST_F(VoiceOverlayPlacement, SendsNothingWhileTheOverlayViewShowsAnotherAddress) {
    for (const char* address : {"https://example.com/voice-overlay.html", "quorvalen://localhost/voice-overlay.html?x",
                                "quorvalen://localhost/index.html", "not a url"}) {
        ops.address = address;
        state->emitted_revision = 0;
        show_voice_overlay(*state, ops);
        EXPECT_TRUE(ops.emissions.empty()) << address;
        EXPECT_EQ(state->emitted_revision, 0u) << address;
    }
    ops.address.reset();
    show_voice_overlay(*state, ops);
    EXPECT_TRUE(ops.emissions.empty());

    ops.address = "http://quorvalen.localhost/voice-overlay.html";
    show_voice_overlay(*state, ops);
    EXPECT_EQ(ops.emissions.size(), 1u);
}

TEST_F(VoiceOverlayPlacement, AnEmissionThatCannotBeHandedOverIsRepeatedAtTheNextRun) {
    ops.emit_succeeds = false;
    show_voice_overlay(*state, ops);
    EXPECT_EQ(state->emitted_revision, 0u);
    ops.emit_succeeds = true;
    show_voice_overlay(*state, ops);
    EXPECT_EQ(ops.emissions.size(), 2u);
    EXPECT_EQ(state->emitted_revision, state->render_revision);
}

TEST_F(VoiceOverlayPlacement, AFailedCompletionMakesTheNextRunResendWithoutSchedulingOne) {
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 1u);
    ops.settle_all();
    const int placements = port->placements.load();
    ops.emissions[0].on_failure();
    EXPECT_EQ(state->emitted_revision, 0u);
    EXPECT_EQ(port->placements.load(), placements);

    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 2u);
    EXPECT_EQ(ops.emissions[1].payload, ops.emissions[0].payload);

    // A late failure of an older revision leaves the newer one's mark alone.
    state->visible = false;
    state->target.reset();
    {
        std::lock_guard lock(state->producer_lock);
        raise_render_revision(*state);
    }
    ops.settle_all();
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 3u);
    const auto sent = state->emitted_revision;
    ops.emissions[1].on_failure();
    EXPECT_EQ(state->emitted_revision, sent);

    // A completion after the record is gone does nothing.
    auto late = ops.emissions[2].on_failure;
    ops.emissions.clear();
    state.reset();
    port->placement = nullptr;
    late();
}

// The text is written off the UI thread; the state after the one under way waits for it, so the
// page gets the states in order and never more than one is being written or waits to be handed.
TEST_F(VoiceOverlayPlacement, AStateUnderWayHoldsTheNextBackUntilItIsHandedOverAndThenTheNewestGoes) {
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 1u);
    const auto first = state->render_revision;
    for (const bool speaking : {true, false, true}) {
        {
            std::lock_guard lock(state->producer_lock);
            state->participants[0].speaking = speaking;
            raise_render_revision(*state);
        }
        show_voice_overlay(*state, ops);
    }
    EXPECT_EQ(ops.emissions.size(), 1u);
    EXPECT_EQ(state->emitted_revision, first);

    // Handed over: the placement runs again at once on the UI thread and sends the newest.
    const int placements = port->placements.load();
    ops.settle_all();
    EXPECT_EQ(port->placements.load(), placements + 1);
    ASSERT_EQ(ops.emissions.size(), 2u);
    EXPECT_EQ(ops.emissions[1].payload, expected_payload());
    EXPECT_EQ(state->emitted_revision, first + 3);

    // Nothing newer: settling schedules nothing.
    ops.settle_all();
    EXPECT_EQ(port->placements.load(), placements + 1);
    EXPECT_EQ(ops.emissions.size(), 2u);
}

TEST_F(VoiceOverlayPlacement, AStateDroppedUnhandedIsSentAgainByTheNextRunWithoutSchedulingOne) {
    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 1u);
    const int placements = port->placements.load();
    ops.settle_all(false);
    EXPECT_EQ(state->emitted_revision, 0u);
    EXPECT_EQ(port->placements.load(), placements);

    show_voice_overlay(*state, ops);
    ASSERT_EQ(ops.emissions.size(), 2u);
    EXPECT_EQ(ops.emissions[1].payload, ops.emissions[0].payload);
    EXPECT_EQ(state->emitted_revision, state->render_revision);
}

TEST_F(VoiceOverlayPlacement, TheFirstFinishedLoadSecuresTheWindowAndHardensTheOverlayView) {
    state->overlay_window = 0;
    ops.styles = overlay_style::kAppWindow | 0x100;
    on_overlay_page_load(state, ops, PageLoadEvent::Started);
    EXPECT_EQ(ops.style_reads, 0);

    on_overlay_page_load(state, ops, PageLoadEvent::Finished);
    EXPECT_EQ(ops.written_styles, std::vector<std::uint32_t>{0x080801A0u});
    EXPECT_EQ(state->overlay_window.load(), kOverlay);
    ASSERT_EQ(ops.secure_calls.size(), 1u);
    EXPECT_EQ(ops.secure_calls[0].label, "voice-overlay");
    EXPECT_TRUE(ops.secure_calls[0].is_overlay);
    EXPECT_TRUE(state->page_loaded);
    EXPECT_FALSE(state->failed.load());

    on_overlay_page_load(state, ops, PageLoadEvent::Finished);
    EXPECT_EQ(ops.written_styles.size(), 1u);
}

struct StyleFailure {
    const char* what;
    std::function<void(FakeOverlayWindowOps&)> apply;
    std::string text;
};
void PrintTo(const StyleFailure& row, std::ostream* out) { *out << row.what; }


class VoiceOverlayPlacementStyleFailure : public VoiceOverlayPlacement,
                                          public ::testing::WithParamInterface<StyleFailure> {};

TEST_P(VoiceOverlayPlacementStyleFailure, IsRecordedAsTheOverlaysFailureAndRetiresTheProducer) {
    state->overlay_window = 0;
    GetParam().apply(ops);
    on_overlay_page_load(state, ops, PageLoadEvent::Finished);
    EXPECT_EQ(last_overlay_error(*state), GetParam().text) << GetParam().what;
    EXPECT_TRUE(state->failed.load());
    EXPECT_FALSE(state->lease.has_value());
    EXPECT_FALSE(state->visible);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VoiceOverlayPlacementStyleFailure,
    ::testing::Values(
        StyleFailure{"question not delivered", [](auto& o) { o.handle = fail("The event loop has ended."); },
                     "The event loop has ended."},
        StyleFailure{"no window yet",
                     [](auto& o) { o.handle = Result<std::uint64_t>(fail("The window is not realized.")); },
                     "Overlay native window is not ready: The window is not realized."},
        StyleFailure{"styles not set", [](auto& o) { o.style_write_succeeds = false; },
                     "Could not secure voice overlay window styles."},
        StyleFailure{"click-through lost", [](auto& o) { o.after_first_style_read = 0x08080080u; },
                     "Voice overlay window styles were not applied."},
        StyleFailure{"no focus lost", [](auto& o) { o.after_first_style_read = 0x000800A0u; },
                     "Voice overlay window styles were not applied."},
        StyleFailure{"hardening not handed over", [](auto& o) { o.secure_result = fail("The web view is gone."); },
                     "The web view is gone."}),
    [](const auto& row) { return testing::case_name(row.param.what); });

TEST_F(VoiceOverlayPlacement, TheReadBackDoesNotTestTheClearedTaskbarBit) {
    state->overlay_window = 0;
    ops.after_first_style_read = 0x080800A0u | overlay_style::kAppWindow;
    EXPECT_TRUE(apply_overlay_window_styles(ops, *state).has_value());
    EXPECT_EQ(state->overlay_window.load(), kOverlay);
}

TEST_F(VoiceOverlayPlacement, ALoadEventAfterTheRecordIsGoneDoesNothing) {
    std::weak_ptr<OverlayNativeState> gone = state;
    port->placement = nullptr;
    state.reset();
    on_overlay_page_load(gone, ops, PageLoadEvent::Finished);
    EXPECT_EQ(ops.style_reads, 0);
}

}  // namespace
}  // namespace quorvalen
