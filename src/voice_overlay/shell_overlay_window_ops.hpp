#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/overlay_window.hpp"
#include "voice_overlay/overlay_port.hpp"
#include "voice_overlay/overlay_window_ops.hpp"

namespace quorvalen {

class Shell;

// The placement's window operations over the shell backend's overlay window. Until the window is
// built (or where the backend has none) the window questions fail and the desktop ones answer
// the negative case. UI thread only.
class ShellOverlayWindowOps final : public OverlayWindowOps {
public:
    ShellOverlayWindowOps(Shell& app, OverlayPort& port);
    ShellOverlayWindowOps(const ShellOverlayWindowOps&) = delete;
    ShellOverlayWindowOps& operator=(const ShellOverlayWindowOps&) = delete;

    // The built window; the placement runs again whenever compositing starts or stops.
    void attach(std::shared_ptr<OverlaySurface> surface, const std::weak_ptr<OverlayNativeState>& native);
    OverlayBackend* backend() const { return backend_; }

    Result<Result<std::uint64_t>> native_handle() override;
    std::uint32_t read_styles(std::uint64_t window) override;
    bool write_styles(std::uint64_t window, std::uint32_t styles) override;
    Status secure_webview(std::string_view window_label, std::weak_ptr<OverlayNativeState> state,
                          bool is_overlay) override;
    std::uint64_t foreground_window() override;
    bool is_window_visible(std::uint64_t window) override;
    bool is_window_iconic(std::uint64_t window) override;
    std::optional<bool> is_window_cloaked(std::uint64_t window) override;
    bool is_screen_composited() override;
    bool place_above(std::uint64_t overlay, ScreenRect area) override;
    void hide(std::uint64_t overlay) override;
    std::optional<std::string> overlay_view_address() override;
    bool emit_to_overlay(std::string_view event, OverlayEmission emission) override;

private:
    Shell& app_;
    OverlayPort& port_;
    OverlayBackend* const backend_;
    std::shared_ptr<OverlaySurface> surface_;
};

}  // namespace quorvalen
