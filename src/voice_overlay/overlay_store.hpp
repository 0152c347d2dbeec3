#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "support/result.hpp"
#include "voice_overlay/overlay_native_state.hpp"

namespace quorvalen {

class Shell;

// Builds the hidden overlay window and starts its events thread, on the UI thread; the thread's
// join handle, or the reason it failed.
using OverlayWindowCreator = std::function<Result<std::thread>(const std::shared_ptr<OverlayNativeState>&)>;

// The creator while the program has no overlay window: it fails with a plain text, so the
// overlay reports itself unavailable.
Result<std::thread> overlay_window_not_built(const std::shared_ptr<OverlayNativeState>& state);

// Loads the settings, builds the record and the managed state and creates the overlay window.
// Never fails: a failed creation is recorded as the overlay's last error, the overlay stays
// unavailable and a half-built window is closed.
std::shared_ptr<VoiceOverlayState> open_overlay_store(Shell& app, std::shared_ptr<OverlayPort> port,
                                                      const OverlayWindowCreator& create_window);

// Registers the state, and its record as the overlay game activity may touch.
void manage_voice_overlay(Shell& app, const std::shared_ptr<VoiceOverlayState>& overlay);

}  // namespace quorvalen
