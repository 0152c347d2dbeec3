// The voice overlay whole, in the built program on a virtual display with openbox and a
// compositing manager, on the service road: the start page runs its real start and opens the
// regional application, whose page the test drives step by step. The page begins a call and
// pushes its participants; a stand-in game started from a catalog game's path is recognised, and
// the overlay follows it on the screen, above it and transparent to its clicks, until the call
// ends, the page reloads or the user switches the overlay off. Pages of other origins are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "process_tree.hpp"
#include "program_environment.hpp"
#include "service_road_run.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/plugins/plugin_texts.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"
#include "voice_overlay/overlay_texts.hpp"

// Last: Xlib defines Status as a macro.
#include "overlay_x11_checks.hpp"
#include "x11_windows.hpp"
#undef Status

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string& kStartUrl = kRegionalStartUrl;
const std::string kGlobalOrigin = "https://" + std::string(deployment::host_main_app);

// Generous bounds for waits only: a scan finds a new game within 5 s, a hide takes about 1 ms,
// but both wait for the program's threads, which a loaded machine may keep from running.
constexpr auto kDetection = 25s;
constexpr auto kHide = 10s;
// Showing again waits for the program's UI thread too.
constexpr auto kShow = 30s;

constexpr std::uint32_t kGameColour = 0x2080c0;
constexpr std::uint32_t kOtherColour = 0xc08020;
constexpr std::uint32_t kFullscreenColour = 0x20c080;
const X11Windows::Box kGameArea{200, 150, 800, 600};
constexpr const char* kGamePath = "Games/Stardew Valley/Stardew Valley.exe";

// Three members who stay shown under the default settings: one speaking, one muted, one deafened.
const char* const kParticipants = R"JS([
  {id: 'p1', name: 'Ada', speaking: true, muted: false, deafened: false},
  {id: 'p2', name: 'Grace', speaking: false, muted: true, deafened: false},
  {id: 'p3', name: 'Linus', speaking: false, muted: false, deafened: true}])JS";

// A page of the global application's host for a frame inside the trusted page: it tries to begin
// a call and reports how that ended to its own origin.
constexpr const char* kStrangerFrame = R"HTML(<!doctype html><meta charset="utf-8"><title>frame</title><script>
(async () => {
  let outcome;
  try {
    const shell = window.QuorvalenShell;
    const answer = shell
        ? await shell.core.invoke('voice_overlay_begin', {callId: 'stranger'})
        : await (await fetch('ipc://localhost/voice_overlay_begin', {method: 'POST',
              headers: {'Content-Type': 'application/json'}, body: JSON.stringify({callId: 'stranger'})})).text();
    outcome = {ok: true, value: answer};
  } catch (e) {
    outcome = {ok: false, error: String(e && e.message || e)};
  }
  await fetch('/road/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({kind: 'frame-begin', value: outcome, href: location.href})});
})();
</script>)HTML";

// The overlay's events thread and the three game-activity workers.
const std::set<std::string> kWorkerThreads = {"overlay-events", "ga-publisher", "ga-detector", "ga-catalog"};

std::set<std::string> workers_of(pid_t pid) {
    std::set<std::string> found;
    for (auto& name : thread_names(pid)) {
        if (kWorkerThreads.contains(name)) found.insert(std::move(name));
    }
    return found;
}

// A copy of the stand-in game, started from its place below the home folder, and its window.
struct GameCopy {
    std::unique_ptr<ChildProcess> process;
    ::Window window = 0;
};

class OverlayEndToEnd : public ServiceRoadRun {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServiceRoadRun::SetUp());
        compositor = start_compositing_manager(display.name());
        ASSERT_TRUE(compositor) << "xcompmgr did not take the compositing selection";
        x11 = std::make_unique<X11Windows>(display.name());
        ASSERT_TRUE(x11->connected());
        xd = x11->display();
        ASSERT_TRUE(eventually([&] { return x11->window_manager_ready(); }, 10s));
    }

    // Copies the stand-in to `relative` below the home folder and starts it from there.
    void start_copy(GameCopy& copy, const fs::path& relative, const std::string& title, const X11Windows::Box& box,
                    std::uint32_t colour, bool fullscreen = false) {
        const fs::path image = home.path() / relative;
        fs::create_directories(image.parent_path());
        if (!fs::exists(image)) fs::copy_file(QUORVALEN_FAKE_GAME, image);
        char colour_text[32];
        std::snprintf(colour_text, sizeof colour_text, "--colour=#%06x", colour);
        std::vector<std::string> argv{image.string(),           title,
                                      std::to_string(box.x),    std::to_string(box.y),
                                      std::to_string(box.width), std::to_string(box.height),
                                      colour_text};
        if (fullscreen) argv.emplace_back("--fullscreen");
        ChildProcess::Options options;
        options.env = display_environment(display.name());
        options.capture_output = true;
        copy.process = std::make_unique<ChildProcess>(argv, options);
        ASSERT_TRUE(copy.process->started());
        ASSERT_TRUE(eventually(
            [&] {
                if (const auto found = x11->find(copy.process->pid(), title)) copy.window = *found;
                return copy.window != 0 && x11->viewable(copy.window);
            },
            20s))
            << title << " did not map its window";
    }


    // The page's answer to `javascript`, a failure when none came.
    StepReply step(const std::string& javascript) {
        return road.step(javascript);
    }
    StepReply invoke(const std::string& command, const std::string& args) {
        return step("return await shell.core.invoke(" + Json(command).dump() + ", " + args + ");");
    }
    StepReply update(std::uint64_t call, std::uint64_t revision, bool connected) {
        return invoke("voice_overlay_update", "{snapshot: {lease: " + std::to_string(call) +
                                                  ", revision: " + std::to_string(revision) +
                                                  ", connected: " + (connected ? "true" : "false") +
                                                  ", participants: " + kParticipants + "}}");
    }
    // Begins a call and pushes its three participants; the call's lease.
    std::uint64_t begin_call() {
        const auto begun = invoke("voice_overlay_begin", "{callId: 'e2e call'}");
        if (!begun.ok || !begun.value.contains("lease") || !begun.value["lease"].is_number_unsigned()) {
            ADD_FAILURE() << "begin: " << (begun.ok ? begun.value.dump() : begun.error);
            return 0;
        }
        const auto call = begun.value["lease"].get<std::uint64_t>();
        const auto updated = update(call, 1, true);
        EXPECT_TRUE(updated.ok) << updated.error;
        return call;
    }

    // Runs `navigation` on the page from a timer and waits for the page at `url` to load. The
    // step's answer is not waited for: on a loaded machine the navigation may cut it off.
    void navigate(const std::string& navigation, const std::string& url) {
        road.queue("setTimeout(() => " + navigation + ", 50); return true;");
        ASSERT_EQ(road.wait_for_report("loaded", kPageLoad), Json(url)) << "the page did not load " << url;
    }

    // Both games running, the program on the application's page with a call begun, the game
    // active and the overlay over it.
    void bring_up() {
        ASSERT_NO_FATAL_FAILURE(start_copy(game, kGamePath, "Stardew Valley", kGameArea, kGameColour));
        ASSERT_NO_FATAL_FAILURE(start_copy(other, "Tools/Notes/notes.exe", "Notes", {1050, 100, 400, 300}, kOtherColour));
        ASSERT_NO_FATAL_FAILURE(start_program("overlay_end_to_end.log"));
        const auto capabilities = invoke("voice_overlay_capabilities", "{}");
        ASSERT_TRUE(capabilities.ok) << capabilities.error;
        ASSERT_EQ(capabilities.value["available"], true) << capabilities.value.dump();
        lease = begin_call();
        ASSERT_NE(lease, 0u);
        const auto found = find_override_redirect(xd, std::string(kOverlayWindowTitle));
        ASSERT_TRUE(found) << "no override-redirect window titled " << kOverlayWindowTitle;
        overlay = *found;
        // The program's main window may still take the focus after its start: the user brings
        // the game forward again, as they would.
        ASSERT_TRUE(eventually(
            [&] {
                if (x11->active() != game.window) x11->activate(game.window);
                return shown_over(game.window);
            },
            kDetection))
            << "the overlay did not cover the game: " << describe(overlay) << "; the game " << describe(game.window)
            << ", active " << x11->active().value_or(0);
    }

    bool shown_over(::Window window) {
        const auto area = x11->geometry(window);
        return x11->viewable(overlay) && area && x11->geometry(overlay) == area;
    }
    bool hidden() { return !x11->viewable(overlay); }
    // For failure messages: where a window is and whether it shows.
    std::string describe(::Window window) {
        const auto box = x11->geometry(window);
        if (!box) return std::to_string(window) + " (gone)";
        return std::to_string(window) + (x11->viewable(window) ? " shown at " : " hidden at ") +
               std::to_string(box->x) + "," + std::to_string(box->y) + " " + std::to_string(box->width) + "x" +
               std::to_string(box->height);
    }
    bool drawn_over(const X11Windows::Box& area, std::uint32_t colour) {
        return eventually(
            [&] {
                const auto drawn = pixels_unlike(xd, area, colour);
                return drawn && *drawn > 200;
            },
            10s);
    }

    // A press the copy reported, within the limit.
    static std::optional<std::string> press(GameCopy& copy, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (const auto line = copy.process->read_line(deadline)) {
            if (line->starts_with("press ")) return *line;
        }
        return std::nullopt;
    }

    void xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + display.name() + " xdotool " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << arguments;
    }

    // SIGTERM ends the program with 0, and its workers end before it does.
    void end_program() {
        EXPECT_EQ(workers_of(program->pid()), kWorkerThreads);
        program->signal(SIGTERM);
        const bool joined = seen_running_without(
            program->pid(), [](const std::string& name) { return kWorkerThreads.contains(name); }, 30s);
        EXPECT_EQ(program->wait(std::chrono::steady_clock::now() + 30s), std::optional<int>(0));
        EXPECT_TRUE(joined) << "the workers were still there when the program ended";
        program.reset();
    }

    std::unique_ptr<ChildProcess> compositor;
    std::unique_ptr<X11Windows> x11;
    Display* xd = nullptr;
    GameCopy game;
    GameCopy other;
    ::Window overlay = 0;
    std::uint64_t lease = 0;
};

TEST_F(OverlayEndToEnd, TheOverlayFollowsTheRecognisedGameAcrossTheScreen) {
    ASSERT_NO_FATAL_FAILURE(bring_up());

    // Over the game's client area, above its frame, letting clicks through, never managed or active.
    EXPECT_EQ(stacked_above(xd, overlay, game.window), std::optional<bool>(true));
    EXPECT_EQ(input_shape_rectangles(xd, overlay), std::optional<int>(0));
    EXPECT_FALSE(x11->listed(overlay));
    EXPECT_EQ(x11->active(), std::optional<::Window>(game.window));
    const auto area = x11->geometry(game.window);
    ASSERT_TRUE(area);
    EXPECT_TRUE(drawn_over(*area, kGameColour)) << "no overlay pixels over the game";
    // Transparent where it draws nothing: the far corner still shows the game.
    EXPECT_EQ(screen_pixel(xd, area->x + area->width - 2, area->y + area->height - 2),
              std::optional<std::uint32_t>(kGameColour));
    xdotool("mousemove " + std::to_string(area->x + 20) + " " + std::to_string(area->y + 20) + " click 1");
    EXPECT_EQ(press(game, 5s), std::optional<std::string>("press 20 20")) << "the click did not reach the game";

    // Another window active: hidden; the game again: shown again.
    x11->activate(other.window);
    EXPECT_TRUE(eventually([&] { return hidden(); }, kHide));
    x11->activate(game.window);
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kShow));

    // Moved: hidden at once, then shown over the new client area.
    watch_structure(xd, overlay);
    xdotool("windowmove " + std::to_string(game.window) + " 300 250");
    EXPECT_TRUE(wait_for_event(xd, overlay, UnmapNotify, kHide)) << "the move did not hide the overlay";
    EXPECT_TRUE(eventually(
        [&] {
            const auto moved = x11->geometry(game.window);
            return moved && moved->x != area->x && shown_over(game.window);
        },
        kShow))
        << "the overlay did not follow the move";

    // A fullscreen copy of the game: the overlay covers the whole screen, drawn above it.
    GameCopy fullscreen;
    ASSERT_NO_FATAL_FAILURE(start_copy(fullscreen, kGamePath, "Stardew Valley", kGameArea, kFullscreenColour, true));
    x11->activate(fullscreen.window);
    const X11Windows::Box screen{0, 0, DisplayWidth(xd, DefaultScreen(xd)), DisplayHeight(xd, DefaultScreen(xd))};
    ASSERT_TRUE(eventually([&] { return x11->geometry(fullscreen.window) == screen; }, 10s))
        << "the window manager did not make the copy fullscreen";
    EXPECT_TRUE(eventually([&] { return shown_over(fullscreen.window); }, kDetection))
        << "the overlay did not cover the fullscreen game";
    EXPECT_EQ(stacked_above(xd, overlay, fullscreen.window), std::optional<bool>(true));
    EXPECT_TRUE(drawn_over(screen, kFullscreenColour)) << "no overlay pixels over the fullscreen game";
    fullscreen.process.reset();
    x11->activate(game.window);
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kDetection));

    end_program();
}

TEST_F(OverlayEndToEnd, TheCallItsPageAndTheUsersSwitchDecideWhetherItShows) {
    ASSERT_NO_FATAL_FAILURE(bring_up());

    // The call disconnects, then ends: hidden.
    EXPECT_TRUE(update(lease, 2, false).ok);
    EXPECT_TRUE(eventually([&] { return hidden(); }, kHide)) << "a disconnected call kept the overlay";
    EXPECT_TRUE(invoke("voice_overlay_end", "{lease: " + std::to_string(lease) + "}").ok);
    EXPECT_TRUE(hidden());

    // A reload of main retires the producer of the call it had.
    lease = begin_call();
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kShow));
    ASSERT_NO_FATAL_FAILURE(navigate("location.reload()", kStartUrl));
    EXPECT_TRUE(eventually([&] { return hidden(); }, kHide)) << "the reload kept the overlay";
    const auto retired = update(lease, 2, true);
    EXPECT_FALSE(retired.ok);
    EXPECT_EQ(retired.error, kProducerRetired);
    EXPECT_TRUE(hidden());

    // The user switches the overlay off: hidden and saved; on again: shown.
    lease = begin_call();
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kShow));
    const auto off = invoke("voice_overlay_set_enabled", "{enabled: false}");
    EXPECT_TRUE(off.ok) << off.error;
    EXPECT_TRUE(eventually([&] { return hidden(); }, kHide)) << "switched off, the overlay stayed";
    const fs::path file = home.path() / "config" / "example.quorvalen.app" / "voice-overlay-v1.json";
    std::ifstream in(file);
    const auto saved = Json::parse(in, nullptr, false);
    EXPECT_EQ(saved.value("version", 0), 2) << saved.dump();
    EXPECT_EQ(saved.contains("settings") ? saved["settings"].value("enabled", true) : true, false) << saved.dump();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    const auto on = invoke("voice_overlay_set_enabled", "{enabled: true}");
    EXPECT_TRUE(on.ok) << on.error;
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kShow)) << "switched on, the overlay stayed hidden";

    // A frame of the global application's host inside the trusted page is refused, and the call
    // stays as it was: its lease still updates and the overlay stays.
    road.answer("GET", "/stranger-frame", 200, kStrangerFrame, "text/html; charset=utf-8");
    EXPECT_TRUE(step("const frame = document.createElement('iframe'); frame.src = " +
                     Json(kGlobalOrigin + "/stranger-frame").dump() + "; document.body.append(frame); return true;")
                    .ok);
    const auto framed = road.wait_for_report("frame-begin", 30s);
    ASSERT_TRUE(framed) << "the frame did not report";
    EXPECT_EQ((*framed)["ok"], false) << framed->dump();
    const auto reports = road.reports();
    const auto frame_report = std::ranges::find(reports, Json("frame-begin"), [](const Json& r) { return r["kind"]; });
    ASSERT_NE(frame_report, reports.end());
    EXPECT_EQ((*frame_report)["href"], Json(kGlobalOrigin + "/stranger-frame"));
    EXPECT_TRUE(update(lease, 2, true).ok) << "the frame's begin replaced the call";
    EXPECT_TRUE(shown_over(game.window));

    // A page of the global application's host in main is refused too.
    ASSERT_NO_FATAL_FAILURE(navigate("location.assign(" + Json(kGlobalOrigin + "/").dump() + ")", kGlobalOrigin + "/"));
    EXPECT_TRUE(eventually([&] { return hidden(); }, kHide));
    const auto stranger = invoke("voice_overlay_begin", "{callId: 'stranger'}");
    EXPECT_FALSE(stranger.ok) << stranger.value.dump();
    EXPECT_EQ(stranger.error, "Command voice_overlay_begin not allowed by ACL");
    EXPECT_TRUE(hidden());

    // Neither stranger took a lease: back on the regional application the next call gets the
    // next one, and the overlay comes back.
    ASSERT_NO_FATAL_FAILURE(navigate("location.assign(" + Json(kStartUrl).dump() + ")", kStartUrl));
    EXPECT_EQ(begin_call(), lease + 1);
    EXPECT_TRUE(eventually([&] { return shown_over(game.window); }, kShow));

    end_program();
}

// The regional application's page, as a hostile page would, tries to forge the overlay's state and
// to close or focus the overlay window; all is refused, and the call it then begins shows its
// genuine participants over the game.
TEST_F(OverlayEndToEnd, APageNeitherForgesNorClosesTheOverlayAndItsGenuineCallShowsOverTheGame) {
    ASSERT_NO_FATAL_FAILURE(start_copy(game, kGamePath, "Stardew Valley", kGameArea, kGameColour));
    ASSERT_NO_FATAL_FAILURE(start_program("overlay_page_reach.log"));
    const auto found = find_override_redirect(xd, std::string(kOverlayWindowTitle));
    ASSERT_TRUE(found) << "no override-redirect window titled " << kOverlayWindowTitle;
    overlay = *found;

    // A forged state with the largest revision would make the overlay page ignore every genuine one.
    const std::string forged =
        "{revision: '18446744073709551615', visible: true, connected: true, participants: [{id: 'x', name: 'Forged'}]}";
    const struct {
        std::string command;
        std::string args;
        std::string refusal;
    } tries[] = {
        {"plugin:event|emit_to", "{target: 'voice-overlay', event: 'voice-overlay:state', payload: " + forged + "}",
         own_event_text("voice-overlay:state")},
        {"plugin:event|emit_to",
         "{target: {kind: 'WebviewWindow', label: 'voice-overlay'}, event: 'chat', payload: " + forged + "}",
         window_out_of_reach_text("voice-overlay")},
        {"plugin:event|emit", "{event: 'voice-overlay:state', payload: " + forged + "}",
         own_event_text("voice-overlay:state")},
        {"plugin:event|emit", "{event: 'voice-overlay:preferences', payload: {}}",
         own_event_text("voice-overlay:preferences")},
        {"plugin:window|close", "{label: 'voice-overlay'}", window_out_of_reach_text("voice-overlay")},
        {"plugin:window|set_focus", "{label: 'voice-overlay'}", window_out_of_reach_text("voice-overlay")},
        {"plugin:window|internal_toggle_maximize", "{label: 'voice-overlay'}", window_out_of_reach_text("voice-overlay")},
        {"plugin:webview|internal_toggle_devtools", "{label: 'voice-overlay'}", window_out_of_reach_text("voice-overlay")},
    };
    for (const auto& attempt : tries) {
        const auto answer = invoke(attempt.command, attempt.args);
        EXPECT_FALSE(answer.ok) << attempt.command << " " << attempt.args << ": " << answer.value.dump();
        EXPECT_EQ(answer.error, attempt.refusal) << attempt.command << " " << attempt.args;
    }
    // Events of the page's own names still reach it.
    const auto own = step(
        "let heard; const ping = new Promise((resolve) => { heard = resolve; });"
        "await shell.event.listen('road-ping', (e) => heard(e.payload));"
        "await shell.event.emit('road-ping', 7); return await ping;");
    EXPECT_TRUE(own.ok) << own.error;
    EXPECT_EQ(own.value, Json(7));

    // The overlay lives on, and the genuine call shows over the game.
    const auto capabilities = invoke("voice_overlay_capabilities", "{}");
    ASSERT_TRUE(capabilities.ok) << capabilities.error;
    EXPECT_EQ(capabilities.value["available"], true) << capabilities.value.dump();
    lease = begin_call();
    ASSERT_NE(lease, 0u);
    EXPECT_TRUE(eventually(
        [&] {
            if (x11->active() != game.window) x11->activate(game.window);
            return shown_over(game.window);
        },
        kDetection))
        << "the overlay did not cover the game: " << describe(overlay);
    const auto area = x11->geometry(game.window);
    ASSERT_TRUE(area);
    EXPECT_TRUE(drawn_over(*area, kGameColour)) << "the overlay drew no participants over the game";

    end_program();
}

}  // namespace
}  // namespace quorvalen::e2e
