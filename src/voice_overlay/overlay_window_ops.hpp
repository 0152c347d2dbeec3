#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/overlay_window.hpp"
#include "support/result.hpp"
#include "support/screen_rect.hpp"

namespace quorvalen {

struct OverlayNativeState;

// Style bits of the overlay window. What each one means on the desktop (override-redirect, empty
// input shape, RGBA visual, no focus, no taskbar entry) is the window operations' business; the
// placement sets them once and checks that they stuck.
namespace overlay_style {
inline constexpr std::uint32_t kClickThrough = 0x00000020;  // pointer input goes to the game below
inline constexpr std::uint32_t kToolWindow = 0x00000080;    // no taskbar entry, not in task switchers
inline constexpr std::uint32_t kLayered = 0x00080000;       // drawn translucent over the game
inline constexpr std::uint32_t kAppWindow = 0x00040000;     // a taskbar entry: always cleared
inline constexpr std::uint32_t kNoActivate = 0x08000000;    // never takes the focus
// The four bits the overlay needs; the read-back checks these.
inline constexpr std::uint32_t kRequired = kClickThrough | kToolWindow | kLayered | kNoActivate;
}  // namespace overlay_style

// The overlay's styles made from the window's old ones: every other bit is kept.
constexpr std::uint32_t overlay_window_styles(std::uint32_t old_styles) {
    constexpr std::uint32_t touched = overlay_style::kRequired | overlay_style::kAppWindow;
    return (old_styles & ~touched) | overlay_style::kRequired;
}

// What the placement needs of the overlay window and of the desktop on the UI thread. Every
// method is called on the UI thread only; windows are X window ids, 0 for none.
class OverlayWindowOps {
public:
    virtual ~OverlayWindowOps() = default;

    // The overlay window's X window id. The outer error is the shell's text when the question
    // could not be delivered; the inner one the shell's text when its answer is a failure.
    virtual Result<Result<std::uint64_t>> native_handle() = 0;

    // The window's style bits (0 when they cannot be read), and their replacement; false when
    // the new styles could not be set.
    virtual std::uint32_t read_styles(std::uint64_t window) = 0;
    virtual bool write_styles(std::uint64_t window, std::uint32_t styles) = 0;

    // Hands the lock-down of the web view of the window with this label to the UI thread (run at
    // once when called there), with the record and whether it is the overlay's own web view. The
    // error is the shell's text when the hand-over failed.
    virtual Status secure_webview(std::string_view window_label, std::weak_ptr<OverlayNativeState> state,
                                  bool is_overlay) = 0;

    // The active top-level window; 0 when there is none or it cannot be read.
    virtual std::uint64_t foreground_window() = 0;
    // Mapped and viewable; false when the question fails.
    virtual bool is_window_visible(std::uint64_t window) = 0;
    // Minimised; false when the question fails.
    virtual bool is_window_iconic(std::uint64_t window) = 0;
    // On another desktop than the current one; none when the question fails.
    virtual std::optional<bool> is_window_cloaked(std::uint64_t window) = 0;
    // A compositing manager draws the screen; without one the transparent overlay would be drawn
    // opaque over the game.
    virtual bool is_screen_composited() = 0;

    // Moves and sizes the overlay window to the area, keeps it above every other window, and
    // shows it without taking the focus; false when any of that failed.
    virtual bool place_above(std::uint64_t overlay, ScreenRect area) = 0;
    // Hides the overlay window now.
    virtual void hide(std::uint64_t overlay) = 0;

    // The address the overlay's web view (label voice-overlay) shows; none when there is no such
    // web view or its address cannot be read.
    virtual std::optional<std::string> overlay_view_address() = 0;
    // Hands the event to the overlay's web view alone, its JSON payload written off the UI thread
    // and sent as written (OverlayEmission says where each function runs). False when it cannot
    // be handed over now. None of the emission's functions runs inside this call: the caller
    // holds the overlay's producer lock, which `settled` and `on_failure` take.
    virtual bool emit_to_overlay(std::string_view event, OverlayEmission emission) = 0;
};

}  // namespace quorvalen
