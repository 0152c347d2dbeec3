#include "voice_overlay/shell_overlay_window_ops.hpp"

#include "shell/shell.hpp"
#include "voice_overlay/overlay_native_state.hpp"
#include "voice_overlay/overlay_texts.hpp"
#include "voice_overlay/overlay_trust.hpp"
#include "voice_overlay/overlay_window.hpp"

namespace quorvalen {
namespace {

constexpr int kRgbaDepth = 32;

}  // namespace

ShellOverlayWindowOps::ShellOverlayWindowOps(Shell& app, OverlayPort& port)
    : app_(app), port_(port), backend_(dynamic_cast<OverlayBackend*>(&app)) {}

void ShellOverlayWindowOps::attach(std::shared_ptr<OverlaySurface> surface,
                                   const std::weak_ptr<OverlayNativeState>& native) {
    surface_ = std::move(surface);
    if (!surface_) return;
    surface_->on_composited_changed([native] {
        if (const auto state = native.lock()) schedule_overlay_update(*state);
    });
}

Result<Result<std::uint64_t>> ShellOverlayWindowOps::native_handle() {
    if (!surface_) return fail(std::string(kOverlayWindowNotBuilt));
    auto handle = surface_->native_handle();
    if (!handle) return Result<std::uint64_t>(fail(handle.error()));
    return Result<std::uint64_t>(*handle);
}

// What the X server shows of the window: an empty input shape is click-through; an
// override-redirect window is one the window manager never lists or activates; a 32-bit visual is
// drawn translucent.
std::uint32_t ShellOverlayWindowOps::read_styles(std::uint64_t) {
    if (!surface_) return 0;
    const auto read = surface_->read_styles();
    std::uint32_t styles = 0;
    if (read.input_shape_rectangles == 0) styles |= overlay_style::kClickThrough;
    if (read.override_redirect) styles |= overlay_style::kToolWindow | overlay_style::kNoActivate;
    if (read.visual_depth == kRgbaDepth) styles |= overlay_style::kLayered;
    return styles;
}

// The visual was chosen before the window was realized; what can still be set is the input shape
// and override-redirect.
bool ShellOverlayWindowOps::write_styles(std::uint64_t, std::uint32_t) {
    return surface_ && surface_->apply_click_through();
}

Status ShellOverlayWindowOps::secure_webview(std::string_view window_label, std::weak_ptr<OverlayNativeState> state,
                                             bool is_overlay) {
    if (backend_ == nullptr) return fail(std::string(kOverlayWindowNotBuilt));
    auto secure = [backend = backend_, label = std::string(window_label), surface = is_overlay ? surface_ : nullptr,
                   state = std::move(state), is_overlay] {
        secure_overlay_webview(*backend, label, surface.get(), state, is_overlay);
    };
    if (!port_.run_on_ui_thread(std::move(secure))) return fail(std::string(kUiThreadUnreachable));
    return {};
}

std::uint64_t ShellOverlayWindowOps::foreground_window() { return surface_ ? surface_->active_window() : 0; }

bool ShellOverlayWindowOps::is_window_visible(std::uint64_t window) {
    return surface_ && surface_->is_viewable(window);
}

bool ShellOverlayWindowOps::is_window_iconic(std::uint64_t window) { return surface_ && surface_->is_iconic(window); }

std::optional<bool> ShellOverlayWindowOps::is_window_cloaked(std::uint64_t window) {
    if (!surface_) return std::nullopt;
    return surface_->is_on_other_desktop(window);
}

bool ShellOverlayWindowOps::is_screen_composited() { return surface_ && surface_->is_composited(); }

bool ShellOverlayWindowOps::place_above(std::uint64_t, ScreenRect area) {
    return surface_ && surface_->place(area.x, area.y, area.width, area.height);
}

void ShellOverlayWindowOps::hide(std::uint64_t) {
    if (surface_) surface_->hide();
}

std::optional<std::string> ShellOverlayWindowOps::overlay_view_address() {
    const auto window = app_.window(kOverlayWindowLabel);
    if (!window) return std::nullopt;
    return window->current_url();
}

bool ShellOverlayWindowOps::emit_to_overlay(std::string_view event, OverlayEmission emission) {
    return surface_ && surface_->emit(event, std::move(emission));
}

}  // namespace quorvalen
