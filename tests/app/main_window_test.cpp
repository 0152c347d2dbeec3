#include <gtest/gtest.h>

#include "app/desktop_preferences.hpp"
#include "app/main_window.hpp"
#include "app/window_events.hpp"
#include "game_activity/game_activity_service.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/channel.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/shell_overlay_port.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;
using Ops = std::vector<std::string>;

TEST(Tray, ItemsInOrderWithIdsAndLabels) {
    const auto tray = main_tray();
    ASSERT_EQ(tray.items.size(), 3U);
    const std::pair<const char*, const char*> expected[] = {
        {"tray-open", "Open Quorvalen"}, {"tray-hide", "Hide window"}, {"tray-quit", "Quit Quorvalen"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(tray.items[i].id, expected[i].first);
        EXPECT_EQ(tray.items[i].label, expected[i].second);
        EXPECT_TRUE(tray.items[i].enabled);
    }
    EXPECT_EQ(tray.tooltip, "Quorvalen");
}

TEST(Tray, MenuItemsActOnWindowMain) {
    TempDir dir;
    TestShell app(dir.path());
    const auto main = app.add_window("main");
    ASSERT_TRUE(app.create_tray(main_tray()));

    app.choose_tray_item("tray-hide");
    app.choose_tray_item("tray-open");
    app.choose_tray_item("TRAY-OPEN");
    app.choose_tray_item("tray-open ");
    app.choose_tray_item("");
    EXPECT_EQ(main->operations(), (Ops{"hide", "unminimize", "show", "set_focus"}));
    EXPECT_FALSE(app.exit_code());

    app.choose_tray_item("tray-quit");
    EXPECT_EQ(app.exit_code(), std::optional<int>(0));
}

TEST(Tray, WithoutWindowMainNothingHappens) {
    TempDir dir;
    TestShell app(dir.path());
    const auto other = app.add_window("other");
    on_tray_menu_event(app, "tray-open");
    on_tray_menu_event(app, "tray-hide");
    EXPECT_TRUE(other->operations().empty());
}

TEST(ShowMainWindow, EveryStepIsAskedForEvenAfterFailures) {
    TempDir dir;
    TestShell app(dir.path());
    const auto main = app.add_window("main");
    main->fail_operation("unminimize");
    main->fail_operation("show");
    show_main_window(app);
    EXPECT_EQ(main->operations(), (Ops{"unminimize", "show", "set_focus"}));
}

TEST(SecondInstance, BringsMainForwardAndIgnoresItsArguments) {
    TempDir dir;
    TestShell app(dir.path());
    const auto main = app.add_window("main");
    on_second_instance(app, SecondLaunch{{"--quit", "tray-quit"}, "/"});
    EXPECT_EQ(main->operations(), (Ops{"unminimize", "show", "set_focus"}));
    EXPECT_FALSE(app.exit_code());
}

class WindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        auto state = std::make_shared<DesktopWindowState>();
        preferences = state;
        app.states().manage(std::move(state));
        main = app.add_window("main");
        overlay = app.add_window("voice-overlay");
        other = app.add_window("popup");
    }

    WindowEvent fire(testing::TestWindow& window, WindowEventKind kind, bool focused = false) {
        WindowEvent event{kind, focused, false};
        on_main_window_event(app, window, event);
        return event;
    }

    TempDir dir;
    TestShell app{dir.path()};
    std::shared_ptr<DesktopWindowState> preferences;
    std::shared_ptr<testing::TestWindow> main, overlay, other;
};

TEST_F(WindowEvents, CloseToTrayKeepsMainTellsThePageAndHides) {
    const auto event = fire(*main, WindowEventKind::CloseRequested);
    EXPECT_TRUE(event.prevent_close);
    EXPECT_EQ(main->operations(), (Ops{"eval_script", "hide"}));
    EXPECT_EQ(main->scripts(), (Ops{std::string(kFocusLostScript)}));
    EXPECT_FALSE(app.exit_code());
}

TEST_F(WindowEvents, CloseToTrayWithAFailingHideStillKeepsTheWindow) {
    main->fail_operation("hide");
    EXPECT_TRUE(fire(*main, WindowEventKind::CloseRequested).prevent_close);
}

TEST_F(WindowEvents, WithoutCloseToTrayMainClosesAndTheProgramEnds) {
    preferences->closeToTray = false;
    EXPECT_FALSE(fire(*main, WindowEventKind::CloseRequested).prevent_close);
    EXPECT_TRUE(main->operations().empty());
    EXPECT_FALSE(app.exit_code());
    fire(*main, WindowEventKind::Destroyed);
    EXPECT_EQ(app.exit_code(), std::optional<int>(0));
}

TEST_F(WindowEvents, OtherWindowsCloseAndEndAsTheShellDecides) {
    EXPECT_FALSE(fire(*other, WindowEventKind::CloseRequested).prevent_close);
    fire(*other, WindowEventKind::Destroyed);
    EXPECT_FALSE(fire(*overlay, WindowEventKind::CloseRequested).prevent_close);
    fire(*overlay, WindowEventKind::Destroyed);
    EXPECT_FALSE(app.exit_code());
    EXPECT_TRUE(other->operations().empty());
}

TEST_F(WindowEvents, FocusChangesReachTheWindowsOwnPageExceptTheOverlays) {
    fire(*main, WindowEventKind::Focused, true);
    fire(*main, WindowEventKind::Focused, false);
    fire(*other, WindowEventKind::Focused, true);
    fire(*overlay, WindowEventKind::Focused, true);
    fire(*main, WindowEventKind::Other);
    EXPECT_EQ(main->scripts(), (Ops{std::string(kFocusGainedScript), std::string(kFocusLostScript)}));
    EXPECT_EQ(other->scripts(), (Ops{std::string(kFocusGainedScript)}));
    EXPECT_TRUE(overlay->scripts().empty());
}

TEST_F(WindowEvents, MainsPageLoadsAndItsEndRetireTheOverlaysProducer) {
    // Before setup has registered the overlay, a page load finds nothing to retire.
    on_main_page_load(app, "main", PageLoad{"quorvalen://localhost/index.html", PageLoadPhase::Started});
    auto native = std::make_shared<OverlayNativeState>(app, std::nullopt, default_overlay_settings(),
                                                       std::make_shared<ShellOverlayPort>(app));
    app.states().manage(std::make_shared<VoiceOverlayState>(native));
    struct Case {
        const char* label;
        std::function<void()> happen;
        bool retired;
    };
    const Case cases[] = {
        {"main starts a load", [&] { on_main_page_load(app, "main", PageLoad{"https://x/", PageLoadPhase::Started}); }, true},
        {"main finished a load", [&] { on_main_page_load(app, "main", PageLoad{"https://x/", PageLoadPhase::Finished}); }, false},
        {"another window loads", [&] { on_main_page_load(app, "popup", PageLoad{"https://x/", PageLoadPhase::Started}); }, false},
        {"another window ends", [&] { fire(*other, WindowEventKind::Destroyed); }, false},
        {"main ends", [&] { fire(*main, WindowEventKind::Destroyed); }, true},
    };
    for (const auto& c : cases) {
        native->lease = 1;
        native->connected = true;
        c.happen();
        EXPECT_EQ(!native->lease.has_value(), c.retired) << c.label;
        EXPECT_EQ(!native->connected, c.retired) << c.label;
    }
}

TEST_F(WindowEvents, MainsLoadStartsCloseRequestsAndEndMoveTheRunningWatchOnAndSwitchItOff) {
    // Before setup has registered game activity, nothing is there to move on.
    on_main_page_load(app, "main", PageLoad{"quorvalen://localhost/index.html", PageLoadPhase::Started});
    fire(*main, WindowEventKind::CloseRequested);
    auto activity = std::make_shared<game_activity::GameActivityState>(
        bounded_channel<game_activity::DetectorMessage>(1).sender,
        bounded_channel<game_activity::PublisherMessage>(1).sender,
        bounded_channel<game_activity::CatalogSyncRequest>(1).sender);
    ASSERT_TRUE(app.states().manage(activity));
    auto& cell = activity->running_watch->value;
    struct Case {
        const char* label;
        std::function<void()> happen;
        bool bumped;
    };
    const Case cases[] = {
        {"main starts a load", [&] { on_main_page_load(app, "main", PageLoad{"https://x/", PageLoadPhase::Started}); }, true},
        {"main reloads its page", [&] { on_main_page_load(app, "main", PageLoad{"https://x/", PageLoadPhase::Started}); }, true},
        {"main finished a load", [&] { on_main_page_load(app, "main", PageLoad{"https://x/", PageLoadPhase::Finished}); }, false},
        {"another window loads", [&] { on_main_page_load(app, "popup", PageLoad{"https://x/", PageLoadPhase::Started}); }, false},
        {"main is closed to the tray", [&] { fire(*main, WindowEventKind::CloseRequested); }, true},
        {"main is closed for good", [&] {
             preferences->closeToTray = false;
             fire(*main, WindowEventKind::CloseRequested);
         }, true},
        {"another window is closed", [&] { fire(*other, WindowEventKind::CloseRequested); }, false},
        {"the overlay ends", [&] { fire(*overlay, WindowEventKind::Destroyed); }, false},
        {"main gains focus", [&] { fire(*main, WindowEventKind::Focused, true); }, false},
        {"main ends", [&] { fire(*main, WindowEventKind::Destroyed); }, true},
    };
    // The page watches (the low bit) in some generation; a move on switches the watch off and
    // steps to the next generation, and the top value shows that the step wraps.
    struct Generation {
        std::uint64_t before;
        std::uint64_t moved_on;
    };
    const Generation generations[] = {{7, 8}, {0xFFFF'FFFF'FFFF'FFFF, 0}};
    for (const auto& c : cases) {
        for (const auto& g : generations) {
            cell = g.before;
            c.happen();
            EXPECT_EQ(cell.load(), c.bumped ? g.moved_on : g.before) << c.label << " from " << g.before;
        }
    }
}

TEST(FocusScripts, AreTheExactEventsThePageListensFor) {
    EXPECT_EQ(kFocusGainedScript,
              "window.dispatchEvent(new CustomEvent('quorvalen:native-focus-changed',{detail:{focused:true}}));");
    EXPECT_EQ(kFocusLostScript,
              "window.dispatchEvent(new CustomEvent('quorvalen:native-focus-changed',{detail:{focused:false}}));");
}

TEST(DispatchFocusEvent, NoWindowNoScriptAndFailuresDropped) {
    TempDir dir;
    TestShell app(dir.path());
    dispatch_focus_event(app, "main", true);
    const auto main = app.add_window("main");
    main->fail_operation("eval_script");
    dispatch_focus_event(app, "main", true);
    EXPECT_EQ(main->scripts().size(), 1U);
}

}  // namespace
}  // namespace quorvalen
