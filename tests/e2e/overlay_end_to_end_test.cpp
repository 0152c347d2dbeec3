// The voice overlay whole, in the built program on a virtual display with openbox and a
// compositing manager: the regional application begins a call and pushes its participants, a
// stand-in game started from a catalog game's path is recognised, and the overlay follows it on
// the screen, above it and transparent to its clicks.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "process_tree.hpp"
#include "program_environment.hpp"
#include "service_page_host.hpp"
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

const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";

// Generous bounds for waits only: a scan finds a new game within 5 s, a hide takes about 1 ms.
constexpr auto kDetection = 25s;
constexpr auto kHide = 3s;
constexpr auto kPageStep = 30s;

constexpr std::uint32_t kGameColour = 0x2080c0;
constexpr std::uint32_t kOtherColour = 0xc08020;
constexpr std::uint32_t kFullscreenColour = 0x20c080;
const X11Windows::Box kGameArea{200, 150, 800, 600};

// Three members who stay shown under the default settings: one speaking, one muted, one deafened.
const char* const kParticipants = R"JS([
  {id: 'p1', name: 'Ada', speaking: true, muted: false, deafened: false},
  {id: 'p2', name: 'Grace', speaking: false, muted: true, deafened: false},
  {id: 'p3', name: 'Linus', speaking: false, muted: false, deafened: true}])JS";

std::string page_script() {
    return "const APP_URL = " + Json(kAppUrl).dump() + ";\nconst PARTICIPANTS = " + kParticipants + ";\n" +
           R"JS((async () => {
  const log = (key, value) => console.log('OVERLAY ' + key + '=' + value);
  const S = window.QuorvalenShell;
  const attempt = async (key, command, args) => {
    try {
      const answer = await S.core.invoke(command, args);
      log(key, JSON.stringify(answer === undefined ? null : answer));
      return answer;
    } catch (e) { log(key + '-error', e); }
  };
  if (location.protocol === 'quorvalen:') { location.href = APP_URL; return; }
  if (location.href !== APP_URL) return;
  await attempt('capabilities', 'voice_overlay_capabilities', {});
  const begun = await attempt('begin', 'voice_overlay_begin', {callId: 'e2e call'});
  if (!begun) return;
  await attempt('update', 'voice_overlay_update',
                {snapshot: {lease: begun.lease, revision: 1, connected: true, participants: PARTICIPANTS}});
})();)JS";
}

// The overlay's events thread and the three game-activity workers.
const std::set<std::string> kWorkerThreads = {"overlay-events", "ga-publisher", "ga-detector", "ga-catalog"};

std::set<std::string> workers_of(pid_t pid) {
    std::set<std::string> found;
    for (auto& name : thread_names(pid)) {
        if (kWorkerThreads.contains(name)) found.insert(std::move(name));
    }
    return found;
}

// Ends the program with SIGTERM; whether its workers ended while it still ran (they were joined,
// not cut off by its exit), and its exit status.
std::pair<bool, std::optional<int>> terminate_watching_workers(ChildProcess& program) {
    program.signal(SIGTERM);
    bool ended_first = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool workers_gone = workers_of(program.pid()).empty();
        if (!process_running(program.pid())) break;
        if (workers_gone) ended_first = true;
        std::this_thread::sleep_for(1ms);
    }
    return {ended_first, program.wait(deadline)};
}

// A copy of the stand-in game under `path`, started from there, and what it reports.
struct GameCopy {
    std::unique_ptr<ChildProcess> process;
    ::Window window = 0;
};

class OverlayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ready()) << "Xvfb did not start";
        compositor = start_compositing_manager(display.name());
        ASSERT_TRUE(compositor) << "xcompmgr did not take the compositing selection";
        x11 = std::make_unique<X11Windows>(display.name());
        ASSERT_TRUE(x11->connected());
        ASSERT_TRUE(eventually([&] { return window_manager_ready(x11->display()); }, 10s));
        ASSERT_TRUE(service.ready());
    }

    void TearDown() override {
        if (program) {
            program->signal(SIGTERM);
            program->wait(std::chrono::steady_clock::now() + 30s);
        }
        std::ofstream(std::string(QUORVALEN_ARTIFACTS) + "/overlay_end_to_end.log") << output;
    }

    // Copies the stand-in to `relative` below the home folder and starts it there.
    void start_copy(GameCopy& copy, const fs::path& relative, const std::string& title, const X11Windows::Box& box,
                    std::uint32_t colour, bool fullscreen = false) {
        const fs::path image = home.path() / relative;
        fs::create_directories(image.parent_path());
        if (!fs::exists(image)) fs::copy_file(QUORVALEN_FAKE_GAME, image);
        char colour_text[16];
        std::snprintf(colour_text, sizeof colour_text, "#%06x", colour);
        std::vector<std::string> argv{image.string(),          title,
                                      std::to_string(box.x),   std::to_string(box.y),
                                      std::to_string(box.width), std::to_string(box.height),
                                      std::string("--colour=") + colour_text};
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
            << title << " did not map its window: "
            << copy.process->read_line(std::chrono::steady_clock::now() + 1s).value_or("(no output)");
    }

    void start_program() {
        auto settings_path = service.write_settings(home.path(), page_script());
        {
            // The program's own requests (publisher, catalog, update check) stay on this machine: a
            // loopback port where nothing listens refuses them at once.
            std::ifstream in(settings_path);
            auto settings = Json::parse(in);
            for (const auto host : {deployment::host_regional_app, deployment::host_main_app,
                                    deployment::host_update_download, deployment::host_main_download}) {
                settings["connectTo"][std::string(host)] = 1;
            }
            std::ofstream(settings_path) << settings.dump();
        }
        ChildProcess::Options options;
        options.capture_output = true;
        options.env = program_environment(display.name(), home.path(), settings_path);
        program = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
        ASSERT_TRUE(program->started());
    }

    // The page's next report of `key` (or `key-error`), or nothing by the deadline.
    std::optional<std::pair<std::string, std::string>> page_report(const std::string& key,
                                                                   std::chrono::seconds limit = kPageStep) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (const auto line = program->read_line(deadline)) {
            output += *line + "\n";
            const auto entry = console_entry(*line, "OVERLAY");
            if (entry && (entry->first == key || entry->first == key + "-error")) return entry;
        }
        return std::nullopt;
    }

    std::optional<::Window> overlay_window() {
        return find_override_redirect(x11->display(), std::string(kOverlayWindowTitle));
    }

    bool shown_over(::Window overlay, ::Window game) {
        const auto area = x11->geometry(game);
        return x11->viewable(overlay) && area && x11->geometry(overlay) == area;
    }

    // A press reported by the copy, within the bound.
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

    VirtualDisplay display;
    std::unique_ptr<ChildProcess> compositor;
    std::unique_ptr<X11Windows> x11;
    testing::TempDir home;
    ServicePageHost service{kAppHost};
    std::unique_ptr<ChildProcess> program;
    std::string output;
};

TEST_F(OverlayEndToEnd, TheOverlayFollowsTheRecognisedGameAcrossTheScreen) {
    GameCopy game;
    GameCopy other;
    ASSERT_NO_FATAL_FAILURE(start_copy(game, "Games/Stardew Valley/Stardew Valley.exe", "Stardew Valley", kGameArea,
                                       kGameColour));
    ASSERT_NO_FATAL_FAILURE(
        start_copy(other, "Tools/Notes/notes.exe", "Notes", {1050, 100, 400, 300}, kOtherColour));
    ASSERT_NO_FATAL_FAILURE(start_program());

    const auto capabilities = page_report("capabilities", 120s);
    ASSERT_TRUE(capabilities) << "the regional application did not report; output:\n" << output;
    EXPECT_EQ(capabilities->first, "capabilities") << capabilities->second;
    const auto answer = parse_strict_json(capabilities->second);
    ASSERT_TRUE(answer) << capabilities->second;
    EXPECT_EQ((*answer)["available"], true) << capabilities->second;
    const auto begun = page_report("begin");
    ASSERT_TRUE(begun && begun->first == "begin") << output;
    const auto updated = page_report("update");
    ASSERT_TRUE(updated && updated->first == "update") << output;
    EXPECT_EQ(updated->second, "null");

    const auto overlay = overlay_window();
    ASSERT_TRUE(overlay) << "no override-redirect window titled " << kOverlayWindowTitle;
    EXPECT_FALSE(x11->viewable(*overlay));

    // The game becomes active: the overlay lies over its client area, above it, and lets clicks through.
    x11->activate(game.window);
    ASSERT_TRUE(eventually([&] { return shown_over(*overlay, game.window); }, kDetection))
        << "the overlay did not cover the game";
    Display* const xd = x11->display();
    EXPECT_EQ(stacked_above(xd, *overlay, game.window), std::optional<bool>(true));
    EXPECT_EQ(input_shape_rectangles(xd, *overlay), std::optional<int>(0));
    EXPECT_FALSE(listed_by_window_manager(xd, *overlay));
    EXPECT_EQ(x11->active(), std::optional<::Window>(game.window));
    const auto area = x11->geometry(game.window);
    ASSERT_TRUE(area);
    EXPECT_TRUE(eventually(
        [&] {
            const auto drawn = pixels_unlike(xd, *area, kGameColour);
            return drawn && *drawn > 200;
        },
        10s))
        << "no overlay pixels over the game";
    // Transparent where it draws nothing: the far corner still shows the game.
    EXPECT_EQ(screen_pixel(xd, area->x + area->width - 2, area->y + area->height - 2),
              std::optional<std::uint32_t>(kGameColour));
    xdotool("mousemove " + std::to_string(area->x + 20) + " " + std::to_string(area->y + 20) + " click 1");
    EXPECT_EQ(press(game, 5s), std::optional<std::string>("press 20 20")) << "the click did not reach the game";

    // Another window becomes active: hidden; the game again: shown again.
    x11->activate(other.window);
    EXPECT_TRUE(eventually([&] { return !x11->viewable(*overlay); }, kHide));
    x11->activate(game.window);
    EXPECT_TRUE(eventually([&] { return shown_over(*overlay, game.window); }, kHide));

    // Moved: hidden at once, then shown over the new client area.
    watch_structure(xd, *overlay);
    xdotool("windowmove " + std::to_string(game.window) + " 300 250");
    EXPECT_TRUE(wait_for_event(xd, *overlay, UnmapNotify, kHide)) << "the move did not hide the overlay";
    EXPECT_TRUE(eventually(
        [&] {
            const auto moved = x11->geometry(game.window);
            return moved && moved->x != area->x && shown_over(*overlay, game.window);
        },
        kHide))
        << "the overlay did not follow the move";

    // A fullscreen copy of the game: the overlay covers the whole screen, drawn above it.
    GameCopy fullscreen;
    ASSERT_NO_FATAL_FAILURE(start_copy(fullscreen, "Games/Stardew Valley/Stardew Valley.exe", "Stardew Valley",
                                       kGameArea, kFullscreenColour, true));
    x11->activate(fullscreen.window);
    const X11Windows::Box screen{0, 0, DisplayWidth(xd, DefaultScreen(xd)), DisplayHeight(xd, DefaultScreen(xd))};
    ASSERT_TRUE(eventually([&] { return x11->geometry(fullscreen.window) == screen; }, 10s))
        << "the window manager did not make the copy fullscreen";
    EXPECT_TRUE(eventually([&] { return shown_over(*overlay, fullscreen.window); }, kDetection))
        << "the overlay did not cover the fullscreen game";
    EXPECT_EQ(stacked_above(xd, *overlay, fullscreen.window), std::optional<bool>(true));
    EXPECT_TRUE(eventually(
        [&] {
            const auto drawn = pixels_unlike(xd, screen, kFullscreenColour);
            return drawn && *drawn > 200;
        },
        10s))
        << "no overlay pixels over the fullscreen game";
    fullscreen.process.reset();
    x11->activate(game.window);
    EXPECT_TRUE(eventually([&] { return shown_over(*overlay, game.window); }, kDetection));

    EXPECT_EQ(workers_of(program->pid()), kWorkerThreads);
    const auto [joined, status] = terminate_watching_workers(*program);
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_TRUE(joined) << "the workers were still there when the program ended";
    program.reset();
}

}  // namespace
}  // namespace quorvalen::e2e
