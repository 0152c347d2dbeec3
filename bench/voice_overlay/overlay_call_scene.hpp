#pragma once
// The scene the overlay benchmarks measure: the real program on a virtual display with openbox and
// xcompmgr, on the service road of the end-to-end tests, whose regional application page is in a
// call with three participants (one speaking, one muted, one deafened; the default settings show
// all three); a stand-in game (a catalog game's path) and another window; the overlay shown over
// the game. Everything it starts ends with it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "child_process.hpp"
#include "service_road.hpp"
#include "shell/testing/test_shell.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
class X11Windows;
}

namespace quorvalen::bench {

struct SceneFailure {
    std::string what;
    std::filesystem::path log;  // the program's standard error, when it ran
};

// Prints the failure and the end of the program's log under the benchmark's name; 1.
int report_failure(const char* bench, const SceneFailure& failure);

// The program's UI thread (its main thread): time on a processor and time runnable but waiting
// for one, in ms, since it started. A long answer with little run time is the machine's load.
struct ThreadTimes {
    double ran = 0;
    double waited = 0;
};
ThreadTimes ui_thread_times(pid_t pid);

class OverlayCallScene {
public:
    // Call e2e::enter_private_network() before: the scene opens sockets and starts threads.
    OverlayCallScene();
    ~OverlayCallScene();
    OverlayCallScene(const OverlayCallScene&) = delete;
    OverlayCallScene& operator=(const OverlayCallScene&) = delete;

    // Sets the scene up to the overlay shown over the active game; what failed otherwise.
    std::optional<SceneFailure> start();

    const std::string& display_name() const { return display_.name(); }
    e2e::X11Windows& windows() { return *windows_; }
    e2e::ServiceRoad& road() { return road_; }
    e2e::ChildProcess& program() { return *program_; }
    const std::filesystem::path& log() const { return log_; }
    std::uint32_t game_window() const { return game_window_; }
    std::uint32_t other_window() const { return other_window_; }
    std::uint32_t overlay() const { return overlay_; }
    // The program's main window.
    std::uint32_t main_window() const { return main_window_; }
    bool overlay_viewable();
    // Runs a step on the page, waiting up to 600 s; its value, or nothing (said on stderr under
    // the benchmark's name) when it failed.
    std::optional<Json> step(const char* bench, const std::string& javascript);

private:
    e2e::VirtualDisplay display_;
    std::unique_ptr<e2e::ChildProcess> compositor_;
    std::unique_ptr<e2e::X11Windows> windows_;
    testing::TempDir home_;
    e2e::ServiceRoad road_;
    std::filesystem::path log_;
    std::unique_ptr<e2e::ChildProcess> program_;
    std::unique_ptr<e2e::ChildProcess> game_;
    std::unique_ptr<e2e::ChildProcess> other_;
    std::uint32_t game_window_ = 0;
    std::uint32_t other_window_ = 0;
    std::uint32_t overlay_ = 0;
    std::uint32_t main_window_ = 0;
};

}  // namespace quorvalen::bench
