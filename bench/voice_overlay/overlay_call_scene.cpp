#include "overlay_call_scene.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/deployment_settings.hpp"
#include "program_environment.hpp"
#include "voice_overlay/overlay_texts.hpp"

// Last: Xlib defines Status, which the program's own headers use as a name.
#include "overlay_x11_checks.hpp"
#include "x11_windows.hpp"

namespace quorvalen::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kAppUrl = "https://" + std::string(deployment::host_regional_app) + "/";

// Begins a call and sends the participants: one speaking, one muted, one deafened.
constexpr const char* kBeginCall = R"JS(
  const begun = await shell.core.invoke('voice_overlay_begin', {callId: 'overlay bench'});
  const person = (id, speaking, muted, deafened) =>
      ({id, name: 'Player ' + id, avatar: null, speaking, muted, deafened});
  await shell.core.invoke('voice_overlay_update', {snapshot: {lease: begun.lease, revision: 1, connected: true,
      participants: [person('1', true, false, false), person('2', false, true, false),
                     person('3', false, false, true)]}});
  return begun.lease;
)JS";

std::unique_ptr<e2e::ChildProcess> start_window(const std::string& display, const fs::path& image,
                                                const std::string& title, int x, int y) {
    e2e::ChildProcess::Options options;
    options.env = e2e::display_environment(display);
    return std::make_unique<e2e::ChildProcess>(
        std::vector<std::string>{image.string(), title, std::to_string(x), std::to_string(y), "640", "480"}, options);
}

}  // namespace

int report_failure(const char* bench, const SceneFailure& failure) {
    std::fprintf(stderr, "%s: %s\n", bench, failure.what.c_str());
    if (!failure.log.empty()) {
        std::ifstream in(failure.log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "-- program output (last 4000 bytes) --\n%s\n",
                     text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
    }
    return 1;
}

ThreadTimes ui_thread_times(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    stat >> ran >> waited;
    return {ran / 1e6, waited / 1e6};
}

OverlayCallScene::OverlayCallScene() = default;
OverlayCallScene::~OverlayCallScene() = default;

bool OverlayCallScene::overlay_viewable() { return overlay_ != 0 && windows_->viewable(overlay_); }

std::optional<Json> OverlayCallScene::step(const char* bench, const std::string& javascript) {
    const auto reply = road_.run(javascript, 600s);
    if (!reply || !reply->ok) {
        std::fprintf(stderr, "%s: a step failed: %s\n", bench, reply ? reply->error.c_str() : "no answer");
        return std::nullopt;
    }
    return reply->value;
}

std::optional<SceneFailure> OverlayCallScene::start() {
    if (!display_.ready()) return SceneFailure{"Xvfb did not start"};
    compositor_ = e2e::start_compositing_manager(display_.name());
    if (!compositor_) return SceneFailure{"xcompmgr did not start"};
    windows_ = std::make_unique<e2e::X11Windows>(display_.name());
    if (!windows_->connected()) return SceneFailure{"no X connection to the display"};
    if (!road_.ready()) return SceneFailure{"the service road did not start"};

    log_ = home_.path() / "program.log";
    e2e::ChildProcess::Options options;
    options.env = e2e::program_environment(display_.name(), home_.path(), road_.write_settings(home_.path()));
    options.stderr_file = log_.string();
    program_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options);
    if (!program_->started()) return SceneFailure{"the program did not start"};

    if (!e2e::eventually([&] { return windows_->window_manager_ready(); }, 10s)) {
        return SceneFailure{"the window manager did not start", log_};
    }
    if (!e2e::eventually(
            [&] {
                main_window_ = static_cast<std::uint32_t>(windows_->find(program_->pid(), "Quorvalen").value_or(0));
                return main_window_ != 0;
            },
            30s)) {
        return SceneFailure{"the main window was not found", log_};
    }
    // The built-in catalog knows the game by this path.
    const fs::path game_image = home_.path() / "Games" / "Stardew Valley" / "Stardew Valley.exe";
    fs::create_directories(game_image.parent_path());
    fs::copy_file(QUORVALEN_FAKE_GAME, game_image);
    game_ = start_window(display_.name(), game_image, "Stardew Valley", 100, 100);
    other_ = start_window(display_.name(), QUORVALEN_FAKE_GAME, "Other window", 860, 300);
    if (!e2e::eventually(
            [&] {
                if (game_window_ == 0) game_window_ = windows_->find(game_->pid(), "Stardew Valley").value_or(0);
                if (other_window_ == 0) other_window_ = windows_->find(other_->pid(), "Other window").value_or(0);
                return game_window_ != 0 && other_window_ != 0;
            },
            20s)) {
        return SceneFailure{"the game and the other window did not show", log_};
    }

    const auto regional = [](const Json& href) {
        return href.is_string() && href.get<std::string>().starts_with(kAppUrl);
    };
    if (!road_.wait_for_report("loaded", regional, 120s)) {
        return SceneFailure{"the regional application did not load", log_};
    }
    const auto begun = road_.run(kBeginCall, 30s);
    if (!begun || !begun->ok) {
        return SceneFailure{"the call did not begin: " + (begun ? begun->error : "no answer"), log_};
    }
    if (!e2e::eventually(
            [&] {
                overlay_ = static_cast<std::uint32_t>(
                    e2e::find_override_redirect(windows_->display(), kOverlayWindowTitle).value_or(0));
                return overlay_ != 0;
            },
            10s)) {
        return SceneFailure{"the program has no overlay window", log_};
    }
    // The detector's scan, every 5 s, has to find the game first.
    windows_->activate(game_window_);
    if (!e2e::eventually([&] { return overlay_viewable(); }, 25s)) {
        return SceneFailure{"the overlay did not show over the game", log_};
    }
    return std::nullopt;
}

}  // namespace quorvalen::bench
