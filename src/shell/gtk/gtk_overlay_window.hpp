#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/page_event_delivery.hpp"
#include "shell/overlay_window.hpp"
#include "shell/paths.hpp"

namespace quorvalen::gtk {

class GtkShell;

// The overlay window on GTK 3 + X11: a popup (override-redirect) window with an RGBA visual, and
// a web view on an engine context of its own whose web process loads the request filter. GTK
// objects are touched on the main thread only.
class GtkOverlaySurface final : public OverlaySurface, public std::enable_shared_from_this<GtkOverlaySurface> {
public:
    // Builds the window, hidden, and starts loading its page; the error says what failed.
    static Result<std::shared_ptr<GtkOverlaySurface>> build(GtkShell& shell, OverlayWindowSpec spec);
    ~GtkOverlaySurface() override;

    Result<std::uint64_t> native_handle() override;
    bool apply_click_through() override;
    OverlayStyleReadBack read_styles() override;
    Status lock_down_web_view() override;
    std::uint64_t active_window() override;
    bool is_viewable(std::uint64_t window) override;
    bool is_iconic(std::uint64_t window) override;
    std::optional<bool> is_on_other_desktop(std::uint64_t window) override;
    bool is_composited() override;
    void on_composited_changed(std::function<void()> on_change) override;
    bool place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void hide() override;
    bool emit(std::string_view event, OverlayEmission emission) override;

    const std::shared_ptr<GtkWebWindow>& window() const { return window_; }
    // Lets go of the engine context, so its web process ends with the others, and removes the
    // request filter's folder.
    void release_engine();

    GtkOverlaySurface(GtkShell& shell, OverlayWebViewRules rules);

private:
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_screen_composited_changed(GdkScreen* screen, gpointer self);
    bool gone() const { return window_ == nullptr || destroyed_; }
    // The window is there and its page listens to `event`.
    bool listens(std::string_view event) const;
    // One emission on its way to the page, from the in-order thread's write to the UI thread's
    // last hand-over: its pieces still to hand (at most one event's payload, ~8 MiB for the
    // overlay's largest state, let go of piece by piece), filled once by the in-order thread and
    // ended by the last piece, the window gone or its page no longer listening, or the program's
    // exit (the queued closure is destroyed unrun).
    struct Handing {
        std::weak_ptr<GtkOverlaySurface> surface;
        GtkShell* shell;
        std::string event;
        std::deque<PageEventArguments> pieces;
        std::function<void(bool handed)> settled;
        std::shared_ptr<std::function<void()>> on_failure;
    };
    static void hand_next_piece(const std::shared_ptr<Handing>& handing);
    void deliver(const PageEventArguments& arguments, const std::shared_ptr<std::function<void()>>& on_failure);

    GtkShell& shell_;
    const OverlayWebViewRules rules_;
    WebKitWebContext* context_ = nullptr;
    std::optional<std::filesystem::path> filter_folder_;
    std::shared_ptr<GtkWebWindow> window_;
    GtkWidget* widget_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroyed_ = false;
    bool filter_ready_ = false;
    bool locked_down_ = false;
    std::function<void()> composited_changed_;
};

// Writes the request filter into a fresh 0700 folder of its own under the runtime folder, as the
// only file there; the folder.
Result<std::filesystem::path> write_request_filter(const PathService& paths, std::string_view bytes);

}  // namespace quorvalen::gtk
