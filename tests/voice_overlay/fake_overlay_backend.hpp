#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/overlay_window.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen::testing {

// An overlay window whose operations are recorded as words ("place 1 2 3 4", "hide", ...) and
// whose answers the test sets.
class FakeOverlaySurface final : public OverlaySurface {
public:
    Result<std::uint64_t> native_handle() override {
        record("native_handle");
        if (handle_error) return fail(*handle_error);
        return handle;
    }
    bool apply_click_through() override {
        record("apply_click_through");
        return click_through_works;
    }
    OverlayStyleReadBack read_styles() override {
        record("read_styles");
        return styles;
    }
    Status lock_down_web_view() override {
        record("lock_down_web_view");
        if (lock_down_error) return fail(*lock_down_error);
        return {};
    }
    std::uint64_t active_window() override { return active; }
    bool is_viewable(std::uint64_t window) override { return window != 0 && viewable; }
    bool is_iconic(std::uint64_t window) override { return window != 0 && iconic; }
    std::optional<bool> is_on_other_desktop(std::uint64_t) override { return other_desktop; }
    bool is_composited() override { return composited; }
    void on_composited_changed(std::function<void()> on_change) override { composited_changed = std::move(on_change); }
    bool place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
        record("place " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
               std::to_string(height));
        return place_works;
    }
    void hide() override { record("hide"); }
    // Writes the payload at once; the test settles the emission (never inside emit, as the real
    // surface never does).
    bool emit(std::string_view event, OverlayEmission emission) override {
        record("emit " + std::string(event));
        if (!emit_works) return false;
        emitted.emplace_back(std::string(event), emission.write_payload());
        last_emit_settled = std::move(emission.settled);
        last_emit_failure = std::move(emission.on_failure);
        return true;
    }

    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }

    std::uint64_t handle = 0x400001;
    std::optional<std::string> handle_error;
    bool click_through_works = true;
    OverlayStyleReadBack styles{0, true, 32};
    std::optional<std::string> lock_down_error;
    std::uint64_t active = 0;
    bool viewable = true;
    bool iconic = false;
    std::optional<bool> other_desktop = false;
    bool composited = true;
    bool place_works = true;
    bool emit_works = true;
    std::function<void()> composited_changed;
    std::vector<std::pair<std::string, std::string>> emitted;
    std::function<void(bool handed)> last_emit_settled;
    std::function<void()> last_emit_failure;

private:
    void record(std::string operation) {
        std::lock_guard lock(mutex_);
        operations_.push_back(std::move(operation));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
};

// The overlay window support of a test shell: a TestWindow of the spec's label and a
// FakeOverlaySurface; web-process watchers run when the test says a web process ended.
class FakeOverlayBackend final : public OverlayBackend {
public:
    explicit FakeOverlayBackend(TestShell& shell) : shell_(shell) {}

    Result<std::shared_ptr<OverlaySurface>> create_overlay_window(OverlayWindowSpec made) override {
        if (build_error) return fail(*build_error);
        if (shell_.window(made.window.label)) return fail("A window with the label " + made.window.label + " already exists.");
        shell_.add_window(made.window.label, "quorvalen://localhost/" + made.window.url);
        surface = std::make_shared<FakeOverlaySurface>();
        spec = std::move(made);
        return surface;
    }
    Status watch_web_process(std::string_view label, std::function<void()> on_failure) override {
        if (!shell_.window(label)) return fail("The window no longer exists.");
        watchers_.emplace(std::string(label), std::move(on_failure));
        return {};
    }
    // Runs the window's watchers, as when its web process ends.
    void end_web_process(std::string_view label) {
        const auto [first, last] = watchers_.equal_range(std::string(label));
        std::vector<std::function<void()>> watchers;
        for (auto it = first; it != last; ++it) watchers.push_back(it->second);
        for (auto& watcher : watchers) watcher();
    }

    std::optional<std::string> build_error;
    std::optional<OverlayWindowSpec> spec;
    std::shared_ptr<FakeOverlaySurface> surface;

private:
    TestShell& shell_;
    std::multimap<std::string, std::function<void()>> watchers_;
};

}  // namespace quorvalen::testing
