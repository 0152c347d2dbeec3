#include "voice_overlay/overlay_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "shell/testing/test_shell.hpp"
#include "voice_overlay/base64_for_tests.hpp"
#include "voice_overlay/fake_overlay_backend.hpp"
#include "voice_overlay/fake_overlay_port.hpp"
#include "voice_overlay/overlay_store.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/overlay_webview_rules.hpp"

namespace quorvalen {
namespace {

using testing::FakeOverlayBackend;
using testing::FakeOverlayPort;
using testing::TempDir;
using testing::TestShell;

// --- The web view's decisions ---

TEST(VoiceOverlayWebViewRules, TheNavigationTextNamesTheSchemeAndCutsThePathAt120ScalarValues) {
    struct Case {
        std::string label;
        std::string url;
        std::string expected;
    };
    const std::string long_path = "/" + std::string(200, 'a');
    // A parsed path is percent-encoded: "é" becomes six characters, of which the cut keeps one.
    const std::string wide_path = "x:" + std::string(119, 'b') + "\u00e9";
    const Case cases[] = {
        {"a short path whole", "https://example.com/a/b?q#f", "Overlay navigation was blocked: https /a/b"},
        {"the page with a query", "quorvalen://localhost/voice-overlay.html?x",
         "Overlay navigation was blocked: quorvalen /voice-overlay.html"},
        {"a long path cut", "https://example.com" + long_path,
         "Overlay navigation was blocked: https " + long_path.substr(0, 120)},
        {"an opaque path cut inside an escape", wide_path,
         "Overlay navigation was blocked: x " + std::string(119, 'b') + "%"},
        {"no path", "about:blank", "Overlay navigation was blocked: about blank"},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.label;
        EXPECT_EQ(overlay_navigation_blocked_text(*url), c.expected) << c.label;
    }
}

TEST(VoiceOverlayWebViewRules, OnlyResponsesOfTheLocalAssetOriginCarryThePageHeaders) {
    const auto local = overlay_page_headers("quorvalen://localhost/voice-overlay.js");
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].first, "Content-Security-Policy");
    EXPECT_EQ(local[0].second,
              "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src "
              "data:; connect-src ipc: http://ipc.localhost; font-src 'none'; object-src 'none'; frame-src 'none'; "
              "worker-src 'none'; base-uri 'none'; form-action 'none'");
    EXPECT_EQ(local[1], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
    EXPECT_EQ(overlay_page_headers("http://quorvalen.localhost/voice-overlay.html").size(), 2u);
    for (const char* other : {"https://app.quorvalen-regional.example/", "ipc://localhost/x",
                              "quorvalen://localhost:8080/voice-overlay.html", "not a url"}) {
        EXPECT_TRUE(overlay_page_headers(other).empty()) << other;
    }
}

TEST(VoiceOverlayWebViewRules, TheRequestFilterLetsThroughTheAssetsTheBridgeAndAvatarsOnly) {
    const auto image = [](const std::string& type, const std::vector<std::uint8_t>& head) {
        return "data:image/" + type + ";base64," + testing::base64(head);
    };
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    const std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0};
    std::string too_large = testing::png_data_url();
    too_large.resize(32769, 'A');
    // The largest whole base64 text within the bound.
    std::string at_bound = testing::png_data_url();
    at_bound.resize(32766, 'A');
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"quorvalen://localhost/voice-overlay.js", true},
        {"ipc://localhost/voice_overlay_snapshot", true},
        {"http://quorvalen.localhost/voice-overlay.html", false},
        {"http://ipc.localhost/voice_overlay_snapshot", false},
        {testing::png_data_url(), true},
        {image("jpeg", jpeg), true},
        {image("webp", webp), true},
        {at_bound, true},
        {too_large, false},
        {image("gif", gif), false},
        {"data:text/plain;base64,aGVsbG8=", false},
        {"https://cdn.quorvalen.example/a.png", false},
        {"blob:quorvalen://localhost/0b4d7c5e-5b0f-4a43-9a3e-0f1c5e0b8a11", false},
        {"file:///etc/passwd", false},
        {"http://127.0.0.1:8080/", false},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url.substr(0, 80);
        EXPECT_EQ(is_allowed_overlay_request(*url), c.allowed) << c.url.substr(0, 80);
    }
}

TEST(VoiceOverlayWebViewRules, MainsBrowserArgumentsComeFromTheFirstWindowLabelledMain) {
    WindowConfig other{.label = "other", .additional_browser_args = "--x"};
    WindowConfig main{.label = "main", .additional_browser_args = "--first"};
    WindowConfig second_main{.label = "main", .additional_browser_args = "--second"};
    EXPECT_EQ(main_browser_arguments({other, main, second_main}), "--first");
    EXPECT_EQ(main_browser_arguments({other}), "");
    EXPECT_EQ(main_browser_arguments({}), "");
    EXPECT_EQ(overlay_window_config("--first").additional_browser_args, "--first");
}

// --- The creator and the handlers against the test shell ---

class VoiceOverlayWindow : public ::testing::Test {
protected:
    VoiceOverlayWindow() { shell.add_window("main", "https://app.quorvalen-regional.example/"); }

    // An events thread that reports as told and then waits for the stop.
    OverlayEventsBody reporting(bool started) {
        return [this, started](const std::shared_ptr<OverlayNativeState>& native, std::promise<bool> report) {
            body_ran = true;
            report.set_value(started);
            if (!started) return;
            while (!native->stopped.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }

    OverlayWindowParts parts(OverlayEventsBody body) {
        OverlayWindowParts made;
        made.backend = &backend;
        made.main_browser_arguments = "--disable-features=X";
        made.request_filter = "filter bytes";
        made.events_body = std::move(body);
        made.attach_surface = [this](std::shared_ptr<OverlaySurface> surface) { attached = std::move(surface); };
        return made;
    }

    TempDir dir;
    TestShell shell{dir.path()};
    FakeOverlayBackend backend{shell};
    std::shared_ptr<FakeOverlayPort> port = std::make_shared<FakeOverlayPort>(shell);
    std::shared_ptr<OverlayNativeState> state =
        std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
    std::atomic<bool> body_ran{false};
    std::shared_ptr<OverlaySurface> attached;
};

TEST_F(VoiceOverlayWindow, TheCreatorBuildsTheHiddenWindowHardensMainAndKeepsTheStartedThread) {
    auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_TRUE(thread) << thread.error();
    EXPECT_TRUE(body_ran.load());

    const auto& spec = backend.spec;
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->window.label, "voice-overlay");
    EXPECT_EQ(spec->window.url, "voice-overlay.html");
    EXPECT_EQ(spec->window.title, "Quorvalen Voice Overlay");
    EXPECT_EQ(spec->window.width, 360);
    EXPECT_EQ(spec->window.height, 480);
    EXPECT_FALSE(spec->window.visible);
    EXPECT_FALSE(spec->window.focus);
    EXPECT_FALSE(spec->window.decorations);
    EXPECT_FALSE(spec->window.resizable);
    EXPECT_EQ(spec->window.additional_browser_args, "--disable-features=X");
    EXPECT_EQ(spec->request_filter, "filter bytes");
    EXPECT_EQ(attached, backend.surface);
    // Main's web view reports renderer failures now; the overlay's own is hardened later.
    EXPECT_EQ(state->webview_ready.load(), 2);

    state->stopped = true;
    thread->join();
}

TEST_F(VoiceOverlayWindow, WithoutWindowMainTheCreatorFailsAfterBuildingTheWindow) {
    shell.remove_window("main");
    const auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error(), kMainWindowUnavailable);
    EXPECT_TRUE(shell.window("voice-overlay"));
    EXPECT_FALSE(body_ran.load());
}

TEST_F(VoiceOverlayWindow, AWindowThatCannotBeBuiltFailsWithTheShellsText) {
    backend.build_error = "no X display";
    const auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error(), "no X display");
}

TEST_F(VoiceOverlayWindow, ASpawnFailureAFalseReportAndAThreadEndingSilentlyEachFailWithTheirText) {
    struct Case {
        std::string label;
        OverlayEventsBody body;
        bool spawn_fails;
        std::string_view expected;
    };
    const Case cases[] = {
        {"spawn fails", reporting(true), true, kEventsThreadNotStarted},
        {"reports false", reporting(false), false, kEventsNotSubscribed},
        {"ends without a report", [](const std::shared_ptr<OverlayNativeState>&, std::promise<bool>) {}, false,
         kEventsNotSubscribed},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        TestShell case_shell{case_dir.path()};
        case_shell.add_window("main", "https://app.quorvalen-regional.example/");
        auto case_port = std::make_shared<FakeOverlayPort>(case_shell);
        FakeOverlayBackend case_backend{case_shell};
        auto made = parts(c.body);
        made.backend = &case_backend;
        std::atomic<bool> thread_ended{false};
        made.spawn = [&](std::function<void()> body) -> Result<std::thread> {
            if (c.spawn_fails) return fail("Resource temporarily unavailable");
            return std::thread([&thread_ended, body = std::move(body)] {
                body();
                thread_ended = true;
            });
        };
        // Through the store, which records the failure and destroys the half-built window.
        const auto overlay = open_overlay_store(case_shell, case_port, [&](const std::shared_ptr<OverlayNativeState>& native) {
            auto thread = create_voice_overlay_window(native, made);
            if (!c.spawn_fails) {
                EXPECT_TRUE(thread_ended.load()) << c.label << ": the thread is joined first";
            }
            return thread;
        });
        EXPECT_EQ(last_overlay_error(*overlay->native),
                  std::string(kInitializationFailedPrefix) + std::string(c.expected))
            << c.label;
        const auto window = std::dynamic_pointer_cast<testing::TestWindow>(case_shell.window("voice-overlay"));
        ASSERT_TRUE(window) << c.label;
        const auto operations = window->operations();
        EXPECT_NE(std::find(operations.begin(), operations.end(), "destroy"), operations.end()) << c.label;
    }
}

TEST_F(VoiceOverlayWindow, TheNavigationGuardAllowsOnlyTheOverlayPageAndRecordsTheFirstRefusal) {
    const std::weak_ptr<OverlayNativeState> weak = state;
    EXPECT_TRUE(guard_overlay_navigation(weak, "quorvalen://localhost/voice-overlay.html"));
    EXPECT_FALSE(last_overlay_error(*state));

    state->lease = 7;
    EXPECT_FALSE(guard_overlay_navigation(weak, "quorvalen://localhost/voice-overlay.html?x"));
    EXPECT_EQ(last_overlay_error(*state), "Overlay navigation was blocked: quorvalen /voice-overlay.html");
    EXPECT_FALSE(state->lease) << "the producer is retired";
    EXPECT_FALSE(guard_overlay_navigation(weak, "https://example.com/else"));
    EXPECT_EQ(last_overlay_error(*state), "Overlay navigation was blocked: quorvalen /voice-overlay.html");

    // Once the record is gone the guard still answers.
    std::weak_ptr<OverlayNativeState> gone;
    {
        auto temporary = std::make_shared<OverlayNativeState>(shell, std::nullopt, default_overlay_settings(), port);
        gone = temporary;
    }
    EXPECT_FALSE(guard_overlay_navigation(gone, "https://example.com/"));
    EXPECT_TRUE(guard_overlay_navigation(gone, "quorvalen://localhost/voice-overlay.html"));
}

TEST_F(VoiceOverlayWindow, ARendererFailureOfTheOverlayIsRecordedAndOneOfMainOnlyRetiresTheProducer) {
    auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_TRUE(thread);
    state->lease = 3;
    backend.end_web_process("main");
    EXPECT_FALSE(state->lease);
    EXPECT_FALSE(last_overlay_error(*state));
    EXPECT_FALSE(state->failed.load());

    secure_overlay_webview(backend, "voice-overlay", backend.surface.get(), state, true);
    EXPECT_EQ(state->webview_ready.load(), 3);
    backend.end_web_process("voice-overlay");
    EXPECT_EQ(last_overlay_error(*state), std::string(kOverlayRendererStopped));

    state->stopped = true;
    thread->join();
}

TEST_F(VoiceOverlayWindow, AFailedLockDownIsRecordedWithItsPrefixAndLeavesTheOverlayUnready) {
    auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_TRUE(thread);
    backend.surface->lock_down_error = "the request filter did not start in the web process";
    secure_overlay_webview(backend, "voice-overlay", backend.surface.get(), state, true);
    EXPECT_EQ(state->webview_ready.load(), 2);
    EXPECT_EQ(last_overlay_error(*state),
              "Overlay WebView security initialization failed: the request filter did not start in the web process");
    state->stopped = true;
    thread->join();
}

TEST_F(VoiceOverlayWindow, TheWindowsDestructionMakesTheOverlayUnavailable) {
    auto thread = create_voice_overlay_window(state, parts(reporting(true)));
    ASSERT_TRUE(thread);
    state->overlay_window = 0x400001;
    backend.spec->rules.on_destroyed();
    EXPECT_EQ(state->overlay_window.load(), 0u);
    EXPECT_EQ(last_overlay_error(*state), std::string(kOverlayWindowDestroyed));
    state->stopped = true;
    thread->join();
}

}  // namespace
}  // namespace quorvalen
