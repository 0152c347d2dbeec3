#include "voice_overlay/overlay_window.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "shell/shell.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/overlay_webview_rules.hpp"

namespace quorvalen {
namespace {

constexpr int kOverlayWidth = 360;
constexpr int kOverlayHeight = 480;

// Waits for the thread's one report; a thread that ends without one counts as a failed start.
bool wait_for_start_report(std::future<bool>& report) {
    try {
        return report.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

Result<std::thread> spawn_thread(std::function<void()> body) {
    try {
        return std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

std::string main_browser_arguments(const std::vector<WindowConfig>& windows) {
    for (const auto& window : windows) {
        if (window.label == kMainWindowLabel) return window.additional_browser_args;
    }
    return {};
}

WindowConfig overlay_window_config(std::string browser_arguments) {
    WindowConfig config;
    config.label = std::string(kOverlayWindowLabel);
    config.url = std::string(kOverlayPagePath.substr(1));
    config.title = std::string(kOverlayWindowTitle);
    config.width = kOverlayWidth;
    config.height = kOverlayHeight;
    config.visible = false;
    config.focus = false;
    config.decorations = false;
    config.resizable = false;
    config.always_on_top = true;
    config.devtools = false;
    config.incognito = true;
    config.additional_browser_args = std::move(browser_arguments);
    return config;
}

bool guard_overlay_navigation(const std::weak_ptr<OverlayNativeState>& native, const std::string& url) {
    const auto target = parse_url(url);
    if (target && is_overlay_page_url(*target)) return true;
    if (const auto state = native.lock()) {
        record_overlay_error(*state, overlay_navigation_blocked_text(target.value_or(Url{})));
        request_overlay_update(*state);
    }
    return false;
}

void on_overlay_window_destroyed(const std::weak_ptr<OverlayNativeState>& native) {
    const auto state = native.lock();
    if (!state) return;
    state->overlay_window.store(0);
    record_overlay_error(*state, kOverlayWindowDestroyed);
    request_overlay_update(*state);
}

void on_overlay_renderer_failed(const std::weak_ptr<OverlayNativeState>& native, bool is_overlay) {
    const auto state = native.lock();
    if (!state) return;
    if (is_overlay) record_overlay_error(*state, kOverlayRendererStopped);
    request_overlay_update(*state);
}

void secure_overlay_webview(OverlayBackend& backend, std::string_view label, OverlaySurface* surface,
                            const std::weak_ptr<OverlayNativeState>& native, bool is_overlay) {
    Status outcome =
        backend.watch_web_process(label, [native, is_overlay] { on_overlay_renderer_failed(native, is_overlay); });
    if (outcome && is_overlay) {
        outcome = surface != nullptr ? surface->lock_down_web_view() : fail("the overlay window is not built");
    }
    const auto state = native.lock();
    if (!state) return;
    if (outcome) {
        state->webview_ready.fetch_or(is_overlay ? 1 : 2);
        schedule_overlay_update(*state);
        return;
    }
    record_overlay_error(*state, std::string(kWebViewSecurityFailedPrefix) + outcome.error());
    request_overlay_update(*state);
}

Result<std::thread> create_voice_overlay_window(const std::shared_ptr<OverlayNativeState>& native,
                                                const OverlayWindowParts& parts) {
    const std::weak_ptr<OverlayNativeState> weak = native;
    Shell& app = native->app;

    OverlayWindowSpec spec;
    spec.window = overlay_window_config(parts.main_browser_arguments);
    spec.request_filter = parts.request_filter;
    spec.rules.allow_navigation = [weak](const std::string& url) { return guard_overlay_navigation(weak, url); };
    spec.rules.page_headers = [](const std::string& url) { return overlay_page_headers(url); };
    spec.rules.on_page_load = [weak, on_load = parts.on_page_load](const PageLoad& load) {
        if (on_load) on_load(weak, load);
    };
    spec.rules.on_destroyed = [weak] { on_overlay_window_destroyed(weak); };
    if (parts.backend == nullptr) return fail(std::string(kOverlayWindowNotBuilt));
    OverlayBackend& backend = *parts.backend;
    auto surface = backend.create_overlay_window(std::move(spec));
    if (!surface) return fail(surface.error());
    if (parts.attach_surface) parts.attach_surface(*surface);

    if (!app.window(kMainWindowLabel)) return fail(std::string(kMainWindowUnavailable));
    const bool handed = native->port->run_on_ui_thread(
        [&backend, weak] { secure_overlay_webview(backend, kMainWindowLabel, nullptr, weak, false); });
    if (!handed) return fail(std::string(kUiThreadUnreachable));

    // Shared, as a thread's closure must be copyable; whatever holds it last breaks it unkept.
    auto started = std::make_shared<std::promise<bool>>();
    auto report = started->get_future();
    auto thread = parts.spawn([native, body = parts.events_body, started]() mutable {
        if (body) body(native, std::move(*started));
        started.reset();
    });
    started.reset();
    if (!thread) return fail(std::string(kEventsThreadNotStarted));
    if (!wait_for_start_report(report)) {
        if (thread->joinable()) thread->join();
        return fail(std::string(kEventsNotSubscribed));
    }
    return std::move(*thread);
}

}  // namespace quorvalen
