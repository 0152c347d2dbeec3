#include "voice_overlay/overlay_store.hpp"

#include "shell/shell.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/settings_store.hpp"

namespace quorvalen {

Result<std::thread> overlay_window_not_built(const std::shared_ptr<OverlayNativeState>& state) {
    (void)state;
    return fail(std::string(kOverlayWindowNotBuilt));
}

std::shared_ptr<VoiceOverlayState> open_overlay_store(Shell& app, std::shared_ptr<OverlayPort> port,
                                                      const OverlayWindowCreator& create_window) {
    auto loaded = load_overlay_settings(app.paths());
    auto native = std::make_shared<OverlayNativeState>(app, std::move(loaded.settings_path),
                                                       std::move(loaded.settings), std::move(port));
    auto overlay = std::make_shared<VoiceOverlayState>(native);
    auto events_thread = create_window(native);
    if (events_thread) {
        std::lock_guard lock(overlay->events_thread_lock);
        if (overlay->events_thread && overlay->events_thread->joinable()) overlay->events_thread->detach();
        overlay->events_thread = std::move(*events_thread);
        return overlay;
    }
    record_overlay_error(*native, std::string(kInitializationFailedPrefix) + events_thread.error());
    request_overlay_update(*native);
    // A close request would not reach a window that was never shown; its web process would live on.
    if (const auto window = app.window(kOverlayWindowLabel)) (void)window->destroy();
    return overlay;
}

void manage_voice_overlay(Shell& app, const std::shared_ptr<VoiceOverlayState>& overlay) {
    app.states().manage(overlay);
    app.states().manage(std::static_pointer_cast<game_activity::OverlayLink>(overlay->native));
}

}  // namespace quorvalen
