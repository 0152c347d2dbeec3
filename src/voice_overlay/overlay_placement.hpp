#pragma once
#include <memory>
#include <string_view>

#include "support/result.hpp"
#include "voice_overlay/overlay_settings.hpp"
#include "voice_overlay/overlay_window_ops.hpp"

namespace quorvalen {

struct OverlayNativeState;

enum class PageLoadEvent { Started, Finished };

inline constexpr std::string_view kOverlayStateEvent = "voice-overlay:state";

// The overlay web view's page-load handler (UI thread). The first finished load gives the window
// its styles; every load makes the page get the render state again.
void on_overlay_page_load(const std::weak_ptr<OverlayNativeState>& record, OverlayWindowOps& ops,
                          PageLoadEvent event);

// Sets the overlay window's styles, checks they stuck, records its X window id and hardens its
// web view. The error is the text the overlay's failure is recorded with.
Status apply_overlay_window_styles(OverlayWindowOps& ops, OverlayNativeState& state);

// Hands the lock-down of a window's web view to the UI thread with a weak reference to the record.
Status harden_overlay_webview(OverlayWindowOps& ops, std::string_view window_label, OverlayNativeState& state,
                              bool is_overlay);

// Whether the overlay may show over that game: on, and the game not listed (exact bytes).
bool overlay_allowed_for_game(const Settings& settings, std::string_view game_id);

// Shows the overlay over the target, or hides it, and sends the render state to the renderer page
// when it changed. UI thread only, through run_overlay_update.
void show_voice_overlay(OverlayNativeState& state, OverlayWindowOps& ops);

}  // namespace quorvalen
