// The program's desktop behaviour on a virtual display: a second launch hands over to the running
// instance, closing window main sends it to the tray (or ends the program), focus changes reach
// the page, and however the program ends, the web engine's processes end with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/desktop_preferences.hpp"
#include "child_process.hpp"
#include "process_tree.hpp"
#include "program_environment.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"
#include "x11_windows.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPageScript = R"JS((() => {
  const log = (key, value) => console.log('DESKTOP ' + key + '=' + value);
  addEventListener('quorvalen:native-focus-changed', e => log('focus', e.detail.focused));
  log('page', location.href);
})();)JS";

// One user's session: the folders every launch of the program shares.
class Session {
public:
    explicit Session(const VirtualDisplay& display, const std::string& page_script = kPageScript) {
        const auto settings = home_.path() / "test-settings.json";
        std::ofstream(settings) << Json{{"pageScript", page_script}}.dump();
        env_ = program_environment(display.name(), home_.path(), settings);
    }

    std::unique_ptr<ChildProcess> launch() const {
        ChildProcess::Options options;
        options.capture_output = true;
        options.env = env_;
        return std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
    }

    std::filesystem::path window_state_file() const {
        return home_.path() / "config" / "example.quorvalen.app" / ".window-state.json";
    }

    void write_preferences(bool close_to_tray) const {
        const auto folder = home_.path() / "data" / "example.quorvalen.app";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / std::string(kDesktopPreferencesFileName))
            << format_desktop_preferences({close_to_tray, true});
    }

private:
    testing::TempDir home_;
    std::map<std::string, std::string> env_;
};

// Collects the page's reports from the program's output.
class PageLog {
public:
    explicit PageLog(ChildProcess& program) : program_(program) {}

    // Reads output until `key=value` has been reported `count` times in all.
    bool wait_for(const std::string& entry, std::size_t count, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (occurrences(entry) < count) {
            if (!read_next_line(deadline)) return false;
        }
        return true;
    }
    // Reads output until a line holds `text`.
    bool wait_for_text(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (!read_next_line(deadline)) return false;
        }
        return true;
    }
    // Reads the rest of the output, up to the program's end.
    void read_to_end(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_next_line(deadline)) {
        }
    }
    std::size_t occurrences(const std::string& entry) const {
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
    }
    const std::string& output() const { return output_; }

private:
    bool read_next_line(std::chrono::steady_clock::time_point deadline) {
        const auto line = program_.read_line(deadline);
        if (!line) return false;
        output_ += *line + "\n";
        const auto start = line->find("DESKTOP ");
        if (start != std::string::npos) entries_.push_back(line->substr(start + 8));
        return true;
    }

    ChildProcess& program_;
    std::vector<std::string> entries_;
    std::string output_;
};

struct Started {
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<PageLog> log;
    ::Window main = 0;
};

void start_first(const Session& session, X11Windows& x, Started& started) {
    started.program = session.launch();
    ASSERT_TRUE(started.program->started());
    started.log = std::make_unique<PageLog>(*started.program);
    ASSERT_TRUE(started.log->wait_for("page=quorvalen://localhost/index.html", 1, 90s))
        << "the start page did not load; output:\n" << started.log->output();
    std::optional<::Window> main;
    ASSERT_TRUE(eventually([&] { return (main = x.find(started.program->pid(), "Quorvalen")).has_value(); }, 30s));
    started.main = *main;
    ASSERT_TRUE(eventually([&] { return x.viewable(started.main); }, 30s));
}

// The panel tray icons embed into, at the top right.
std::unique_ptr<ChildProcess> start_tray(const VirtualDisplay& display) {
    ChildProcess::Options options;
    options.env = display_environment(display.name());
    options.stderr_file = "/dev/null";
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--width", "10"}, options);
}

std::optional<int> exit_code_within(ChildProcess& program, std::chrono::seconds limit) {
    return program.wait(std::chrono::steady_clock::now() + limit);
}

// The web engine's web and network processes under the running program.
std::vector<pid_t> engine_processes(const ChildProcess& program) {
    std::vector<pid_t> engine;
    bool web = false;
    bool network = false;
    for (const auto& process : process_tree(program.pid())) {
        if (process.pid == program.pid()) continue;
        web = web || process.stat.name.starts_with("WebKitWebProces");
        network = network || process.stat.name.starts_with("WebKitNetworkPr");
        engine.push_back(process.pid);
    }
    EXPECT_TRUE(web && network) << "the engine's processes were not found";
    return engine;
}

// Waits for the program to end with code 0; then none of its engine processes may run a second later.
void expect_exit_without_leftovers(ChildProcess& program, const std::vector<pid_t>& engine) {
    EXPECT_EQ(exit_code_within(program, 30s), std::optional<int>(0));
    eventually([&] { return std::none_of(engine.begin(), engine.end(), process_running); }, 1s);
    for (const pid_t pid : engine) {
        EXPECT_FALSE(process_running(pid)) << "engine process " << pid << " outlived the program by a second";
    }
}

// Every test runs the program on a virtual display of its own, watched over one X connection.
class DesktopIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ready());
        ASSERT_TRUE(x.connected());
    }

    VirtualDisplay display;
    X11Windows x{display.name()};
};

TEST_F(DesktopIntegration, ASecondLaunchBringsTheRunningWindowForwardAndEnds) {
    Session session(display);
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));

    x.minimize(first.main);
    ASSERT_TRUE(eventually([&] { return !x.viewable(first.main); }, 30s)) << "the window did not minimise";
    const auto focus_gains = first.log->occurrences("focus=true");

    const auto second = session.launch();
    ASSERT_TRUE(second->started());
    EXPECT_EQ(exit_code_within(*second, 60s), std::optional<int>(0));

    EXPECT_TRUE(eventually([&] { return x.viewable(first.main); }, 30s)) << "the window was not shown again";
    EXPECT_TRUE(eventually([&] { return x.active() == first.main; }, 30s)) << "the window did not get the focus";
    EXPECT_TRUE(first.log->wait_for("focus=true", focus_gains + 1, 30s)) << first.log->output();

    first.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*first.program, 30s), std::optional<int>(0));
}

TEST_F(DesktopIntegration, ClosingMainHidesItToTheTrayAndASecondLaunchBringsItBack) {
    Session session(display);
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
    ASSERT_TRUE(eventually([&] { return x.active() == first.main; }, 30s));
    const auto focus_losses = first.log->occurrences("focus=false");

    x.request_close(first.main);
    EXPECT_TRUE(first.log->wait_for("focus=false", focus_losses + 1, 30s)) << first.log->output();
    EXPECT_TRUE(eventually([&] { return !x.viewable(first.main); }, 30s)) << "the window was not hidden";
    EXPECT_EQ(first.program->wait(std::chrono::steady_clock::now() + 1s), std::nullopt) << "the program ended";

    const auto second = session.launch();
    EXPECT_EQ(exit_code_within(*second, 60s), std::optional<int>(0));
    EXPECT_TRUE(eventually([&] { return x.viewable(first.main); }, 30s)) << "the window was not shown again";

    const auto engine = engine_processes(*first.program);
    first.program->signal(SIGTERM);
    expect_exit_without_leftovers(*first.program, engine);
}

TEST_F(DesktopIntegration, WithoutCloseToTrayClosingMainEndsTheProgram) {
    Session session(display);
    session.write_preferences(false);
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));

    const auto engine = engine_processes(*first.program);
    x.request_close(first.main);
    expect_exit_without_leftovers(*first.program, engine);
    // The next start is not taken for a second launch.
    Started next;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, next));
    next.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*next.program, 30s), std::optional<int>(0));
}

void stop(Started& started) {
    started.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*started.program, 30s), std::optional<int>(0));
}

// Starts the program once more and ends it: where it put main, or nothing when it did not start.
std::optional<X11Windows::Box> main_at_next_start(const Session& session, X11Windows& x) {
    Started again;
    start_first(session, x, again);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    const auto box = x.geometry(again.main);
    stop(again);
    return box;
}

// Asks the window manager for the box; true once the X server holds the window at its size.
bool resized(X11Windows& x, ::Window window, const X11Windows::Box& box) {
    x.move_resize(window, box);
    return eventually(
        [&] {
            const auto now = x.geometry(window);
            return now && now->width == box.width && now->height == box.height;
        },
        30s);
}

TEST_F(DesktopIntegration, SizeAndPositionOfMainComeBackAtTheNextStart) {
    Session session(display);

    X11Windows::Box moved{};
    {
        Started first;
        ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
        ASSERT_TRUE(resized(x, first.main, {230, 170, 900, 640}));
        moved = *x.geometry(first.main);
        stop(first);
    }
    ASSERT_TRUE(std::filesystem::exists(session.window_state_file()));

    const auto restored = main_at_next_start(session, x);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->width, 900);
    EXPECT_EQ(restored->height, 640);
    EXPECT_EQ(restored->x, moved.x);
    EXPECT_EQ(restored->y, moved.y);
}

// The exit comes while the display's report of the last resize still waits in the program: it is
// held stopped from before the resize until after the exit was asked for.
TEST_F(DesktopIntegration, AnExitAskedForBeforeTheLastResizeWasHandledKeepsThatSize) {
    Session session(display);

    {
        Started first;
        ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
        first.program->signal(SIGSTOP);
        ASSERT_TRUE(resized(x, first.main, {260, 150, 940, 660}));
        first.program->signal(SIGTERM);
        first.program->signal(SIGCONT);
        EXPECT_EQ(exit_code_within(*first.program, 30s), std::optional<int>(0));
    }

    const auto restored = main_at_next_start(session, x);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->width, 940);
    EXPECT_EQ(restored->height, 660);
}

TEST_F(DesktopIntegration, APositionOnAMonitorThatIsGoneDoesNotPlaceMainOffScreen) {
    Session session(display);
    std::filesystem::create_directories(session.window_state_file().parent_path());
    std::ofstream(session.window_state_file())
        << R"({"main":{"width":1000,"height":700,"x":4000,"y":3000,"prev_x":4000,"prev_y":3000,"maximized":false,)"
           R"("visible":true,"decorated":true,"fullscreen":false}})";

    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
    const auto box = x.geometry(first.main);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->width, 1000);
    EXPECT_EQ(box->height, 700);
    // The virtual screen is 1600 x 1000.
    EXPECT_GE(box->x, 0);
    EXPECT_GE(box->y, 0);
    EXPECT_LE(box->x + box->width, 1600);
    EXPECT_LE(box->y + box->height, 1000);
    stop(first);
}

// A window-state file past its reader's bound, as thousands of windows that pages opened left it:
// main still opens at its size, the file is kept aside before a small one replaces it, and the next
// start finds main where the first one put it.
TEST_F(DesktopIntegration, AnOversizedWindowStateFileStillGivesMainItsPlace) {
    Session session(display);
    std::filesystem::create_directories(session.window_state_file().parent_path());
    const std::string entry =
        R"({"width":960,"height":680,"x":123,"y":77,"prev_x":123,"prev_y":77,"maximized":false,)"
        R"("visible":true,"decorated":true,"fullscreen":false})";
    std::string text = "{";
    for (int i = 0; i < 14'000; ++i) {
        if (i == 7'000) text += R"("main":)" + entry + ",";
        text += "\"page-window-" + std::to_string(i) + std::string(160, 'x') + "\":" + entry + ",";
    }
    text.back() = '}';
    ASSERT_GT(text.size(), kMaxSettingsFileBytes);
    std::ofstream(session.window_state_file()) << text;

    const auto first = main_at_next_start(session, x);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 960);
    EXPECT_EQ(first->height, 680);
    const X11Windows::Box placed = *first;
    auto aside = session.window_state_file();
    aside += ".bak";
    EXPECT_EQ(std::filesystem::file_size(aside), text.size());
    EXPECT_LT(std::filesystem::file_size(session.window_state_file()), 16'000u);

    const auto box = main_at_next_start(session, x);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->width, 960);
    EXPECT_EQ(box->height, 680);
    EXPECT_EQ(box->x, placed.x);
    EXPECT_EQ(box->y, placed.y);
}

int run_shell(const std::string& command) { return std::system(command.c_str()); }

// The start page holds no opener grant, so the access check's refusal shows that the click went
// through the page API to the opener command, and nothing is launched on the test machine.
TEST_F(DesktopIntegration, AClickedLinkToTheOutsideGoesToTheOpener) {
    Session session(display, std::string(kPageScript) + R"JS(
(() => {
  const link = document.createElement('a');
  link.href = 'https://outside.example/news';
  link.target = '_blank';
  link.textContent = 'news';
  document.body.append(link);
  link.click();
})();)JS");
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));

    EXPECT_TRUE(first.log->wait_for_text(
        "Could not open https://outside.example/news: Command plugin:opener|open_url not allowed by ACL", 60s))
        << first.log->output();

    first.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*first.program, 30s), std::optional<int>(0));
}

TEST_F(DesktopIntegration, TheTrayMenuOpensOnEitherButtonAndQuitEndsWithZero) {
    const auto tray = start_tray(display);
    ASSERT_TRUE(tray->started());
    Session session(display);
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));

    std::optional<::Window> icon;
    ASSERT_TRUE(eventually([&] { return (icon = x.find_by_class("example.quorvalen.app")).has_value(); }, 30s))
        << "no tray icon in the tray";
    const std::string xdotool = "DISPLAY=" + display.name() + " xdotool ";
    const std::string on_icon = "mousemove --window " + std::to_string(*icon) + " 8 8 ";

    for (const char* button : {"1", "3"}) {
        ASSERT_EQ(x.open_menus(), 0);
        ASSERT_EQ(run_shell(xdotool + on_icon + "click " + button), 0);
        EXPECT_TRUE(eventually([&] { return x.open_menus() > 0; }, 30s)) << "button " << button << " opened no menu";
        ASSERT_EQ(run_shell(xdotool + "key Escape"), 0);
        ASSERT_TRUE(eventually([&] { return x.open_menus() == 0; }, 30s));
        // Clicking the icon never shows or hides the window.
        EXPECT_TRUE(x.viewable(first.main));
    }

    // The last item is "Quit Quorvalen".
    const auto engine = engine_processes(*first.program);
    ASSERT_EQ(run_shell(xdotool + on_icon + "click 1"), 0);
    ASSERT_TRUE(eventually([&] { return x.open_menus() > 0; }, 30s));
    ASSERT_EQ(run_shell(xdotool + "key Up Return"), 0);
    expect_exit_without_leftovers(*first.program, engine);
    // The XEmbed icon is made and embedded without GTK reporting a broken window state.
    first.log->read_to_end(30s);
    EXPECT_EQ(first.log->output().find("CRITICAL"), std::string::npos) << first.log->output();
}

// A page makes a tray icon with a menu; choosing items reaches the page, a check item turns over,
// the page's menu opens at the pointer in its window, and the icon goes when the page goes.
constexpr const char* kPageTrayScript = R"JS((async () => {
  const shell = window.QuorvalenShell;
  const log = (key, value) => console.log('DESKTOP ' + key + '=' + value);
  if (location.hash === '#again') {
    log('again', 'yes');
    return;
  }
  try {
    const invoke = shell.core.invoke;
    const red = [];
    for (let i = 0; i < 16 * 16; ++i) red.push(220, 30, 30, 255);
    const image = await invoke('plugin:image|new', { rgba: red, width: 16, height: 16 });
    const [mute] = await invoke('plugin:menu|new', {
      kind: 'Check', options: { id: 'mute', text: 'Mute', accelerator: 'CmdOrCtrl+M' }, handler: 'page-menu' });
    const [menu] = await invoke('plugin:menu|new', {
      kind: 'Menu',
      options: { items: [{ id: 'first', text: 'First' }, [mute, 'Check'], { item: 'Separator' },
                         { id: 'last', text: 'Last', icon: image }] },
      handler: 'page-menu' });
    let popups = 0;
    await shell.event.listen('page-menu', async (event) => {
      log('chosen', event.payload);
      if (event.payload === 'last' && popups++ === 0) {
        await invoke('plugin:menu|popup', { rid: menu, kind: 'Menu' });
        log('popup', 'open');
      }
      if (event.payload === 'mute') {
        log('checked', await invoke('plugin:menu|is_checked', { rid: mute, kind: 'Check' }));
        location.hash = 'again';
        location.reload();
      }
    });
    const [rid] = await invoke('plugin:tray|new', {
      options: { id: 'page-tray', menu: [menu, 'Menu'], icon: image, tooltip: 'Page tray' } });
    log('tray', rid);
  } catch (error) {
    log('error', error);
  }
})();)JS";

TEST_F(DesktopIntegration, APageMadeTrayShowsItsMenuAndTheChosenItemsReachThePage) {
    const auto tray = start_tray(display);
    ASSERT_TRUE(tray->started());
    Session session(display, std::string(kPageScript) + kPageTrayScript);
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
    ASSERT_TRUE(first.log->wait_for_text("DESKTOP tray=", 60s)) << first.log->output();
    const auto at = first.log->output().find("DESKTOP tray=");
    const auto rid = first.log->output().substr(at + 13, first.log->output().find('\n', at) - at - 13);
    const std::string icon_class = "example.quorvalen.app-tray-" + rid;

    std::optional<::Window> icon;
    ASSERT_TRUE(eventually([&] { return (icon = x.find_by_class(icon_class)).has_value(); }, 30s))
        << "no page tray icon in the tray; output:\n" << first.log->output();
    // The program's own icon stays beside it.
    EXPECT_TRUE(x.find_by_class("example.quorvalen.app").has_value());
    const std::string xdotool = "DISPLAY=" + display.name() + " xdotool ";
    const std::string on_icon = "mousemove --window " + std::to_string(*icon) + " 8 8 ";
    const auto choose = [&](const std::string& keys, bool then_closed) {
        ASSERT_TRUE(eventually([&] { return x.open_menus() > 0; }, 30s))
            << "no menu opened; output:\n" << first.log->output();
        ASSERT_EQ(run_shell(xdotool + "key " + keys), 0);
        if (then_closed) {
            ASSERT_TRUE(eventually([&] { return x.open_menus() == 0; }, 30s));
        }
    };

    // The last item from the tray's menu; the page then opens its menu at the pointer and takes
    // the first item there.
    ASSERT_EQ(run_shell(xdotool + on_icon + "click 1"), 0);
    ASSERT_NO_FATAL_FAILURE(choose("Up Return", false));
    EXPECT_TRUE(first.log->wait_for("chosen=last", 1, 30s)) << first.log->output();
    ASSERT_TRUE(first.log->wait_for("popup=open", 1, 30s)) << first.log->output();
    ASSERT_NO_FATAL_FAILURE(choose("Down Return", true));
    EXPECT_TRUE(first.log->wait_for("chosen=first", 1, 30s)) << first.log->output();

    // The check item turns over as it is chosen.
    ASSERT_EQ(run_shell(xdotool + on_icon + "click 3"), 0);
    ASSERT_NO_FATAL_FAILURE(choose("Down Down Return", true));
    EXPECT_TRUE(first.log->wait_for("chosen=mute", 1, 30s)) << first.log->output();
    EXPECT_TRUE(first.log->wait_for("checked=true", 1, 30s)) << first.log->output();

    // The page reloaded: what it made went with it.
    EXPECT_TRUE(first.log->wait_for("again=yes", 1, 60s)) << first.log->output();
    EXPECT_TRUE(eventually([&] { return !x.find_by_class(icon_class).has_value(); }, 30s))
        << "the page tray icon outlived its page";
    EXPECT_TRUE(x.find_by_class("example.quorvalen.app").has_value());

    first.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*first.program, 30s), std::optional<int>(0));
    first.log->read_to_end(30s);
    EXPECT_EQ(first.log->output().find("CRITICAL"), std::string::npos) << first.log->output();
}

TEST_F(DesktopIntegration, APageGivesItsWindowTheDefaultMenuBarAndItsItemsAct) {
    Session session(display, std::string(kPageScript) + R"JS(
(async () => {
  const invoke = window.QuorvalenShell.core.invoke;
  const log = (key, value) => console.log('DESKTOP ' + key + '=' + value);
  try {
    // The bar takes its height from the web view once GTK has laid it out, and only then can a
    // click reach it.
    const before = window.innerHeight;
    const laidOut = new Promise((resolve) => {
      const check = () => {
        if (window.innerHeight < before) {
          window.removeEventListener('resize', check);
          resolve();
        }
      };
      window.addEventListener('resize', check);
    });
    const [menu] = await invoke('plugin:menu|create_default', {});
    await invoke('plugin:menu|set_as_window_menu', { rid: menu, kind: 'Menu' });
    log('bar', 'set');
    await laidOut;
    log('bar', 'shown');
  } catch (error) {
    log('error', error);
  }
})();)JS");
    Started first;
    ASSERT_NO_FATAL_FAILURE(start_first(session, x, first));
    ASSERT_TRUE(first.log->wait_for("bar=shown", 1, 60s)) << first.log->output();

    // File, the bar's first menu, at the top left of the window; its first item closes the window,
    // which close to tray hides.
    const auto box = x.geometry(first.main);
    ASSERT_TRUE(box);
    const std::string xdotool = "DISPLAY=" + display.name() + " xdotool ";
    // One click once the page saw the bar take its place: a second one could close a menu that
    // opens late.
    ASSERT_EQ(run_shell(xdotool + "mousemove " + std::to_string(box->x + 12) + " " + std::to_string(box->y + 10) +
                        " click 1"),
              0);
    ASSERT_TRUE(eventually([&] { return x.open_menus() > 0; }, 30s)) << "the menu bar opened no menu";
    ASSERT_EQ(run_shell(xdotool + "key Down Return"), 0);
    EXPECT_TRUE(eventually([&] { return !x.viewable(first.main); }, 30s)) << "Close Window did not hide main";

    first.program->signal(SIGTERM);
    EXPECT_EQ(exit_code_within(*first.program, 30s), std::optional<int>(0));
    first.log->read_to_end(30s);
    EXPECT_EQ(first.log->output().find("CRITICAL"), std::string::npos) << first.log->output();
}

}  // namespace
}  // namespace quorvalen::e2e
