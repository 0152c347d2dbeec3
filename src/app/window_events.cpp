#include "app/window_events.hpp"

#include "app/desktop_preferences.hpp"
#include "app/failed_load_page.hpp"
#include "app/main_window.hpp"
#include "game_activity/game_activity_service.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_trust.hpp"

namespace quorvalen {
namespace {

// The page that fed the overlay is gone: its producer retires and the overlay hides.
void retire_overlay_producer(Shell& app) {
    if (const auto overlay = app.state<VoiceOverlayState>()) request_overlay_update(*overlay->native);
}

// Work the detector began for the page that is leaving is now stale, and the watch is off until
// the next page switches it on. Before setup there is no service, and nothing to end.
void end_running_watch(Shell& app) {
    if (const auto activity = app.state<game_activity::GameActivityState>()) {
        game_activity::apply_generation_step(*activity->running_watch);
    }
}

}  // namespace

void dispatch_focus_event(Shell& app, std::string_view window_label, bool focused) {
    const auto window = app.window(window_label);
    if (!window) return;
    (void)window->eval_script(std::string(focused ? kFocusGainedScript : kFocusLostScript));
}

void on_main_window_event(Shell& app, Window& window, WindowEvent& event) {
    if (window.label() == kOverlayWindowLabel) return;
    const bool is_main = window.label() == kMainWindowLabel;
    switch (event.kind) {
        case WindowEventKind::CloseRequested: {
            if (!is_main) return;
            end_running_watch(app);
            const auto preferences = app.state<DesktopWindowState>();
            // Before setup has registered the flag, a close follows the default: to the tray.
            const bool close_to_tray = preferences == nullptr || preferences->closeToTray.load();
            if (!close_to_tray) return;
            event.prevent_close = true;
            dispatch_focus_event(app, kMainWindowLabel, false);
            (void)window.hide();
            return;
        }
        case WindowEventKind::Destroyed:
            // Without window main the tray's "Open" would find nothing to show, and the process
            // would linger unseen: end the program as the tray's quit does.
            if (!is_main) return;
            end_running_watch(app);
            retire_overlay_producer(app);
            app.exit(0);
            return;
        case WindowEventKind::Focused:
            dispatch_focus_event(app, window.label(), event.focused);
            return;
        case WindowEventKind::Other:
            return;
    }
}

void on_main_page_load(Shell& app, const std::string& window_label, const PageLoad& load) {
    if (window_label != kMainWindowLabel) return;
    if (load.phase == PageLoadPhase::Failed) {
        show_failed_load_page(app, load);
        return;
    }
    if (load.phase != PageLoadPhase::Started) return;
    // Any page, the same one reloaded included: the old page's watch and its producer end here.
    // Before setup neither state is registered, and nothing fed them.
    end_running_watch(app);
    retire_overlay_producer(app);
}

}  // namespace quorvalen
