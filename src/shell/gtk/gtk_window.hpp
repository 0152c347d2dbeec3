#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/main_thread_queue.hpp"
#include "shell/window.hpp"

namespace quorvalen::gtk {

// A GtkWindow holding one WebKitWebView. The GTK objects are touched on the main thread only;
// calls from other threads are handed to it.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
    GtkWebWindow(std::string label, MainThreadQueue& queue, GtkWindow* window, WebKitWebView* view);

    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_always_on_top(bool on_top) override;
    Status request_user_attention(AttentionKind kind) override;
    Status close() override;
    Status destroy() override;
    Status toggle_maximize() override;
    Status toggle_devtools() override;
    Result<bool> is_focused() override;
    Result<bool> is_visible() override;
    Result<WindowFacts> facts() override;
    std::string current_url() const override;
    Status eval_script(std::string script) override;
    Status navigate(std::string url) override;

    // Main thread only.
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    void set_current_url(std::string url);
    // After the GtkWindow is destroyed every operation fails.
    void mark_destroyed();

private:
    // Runs at once on the main thread, else queued without waiting.
    Status on_main(void (*operation)(GtkWebWindow&, bool), bool flag);
    Status with_text_on_main(void (*operation)(GtkWebWindow&, const std::string&), std::string text);

    const std::string label_;
    MainThreadQueue& queue_;
    GtkWindow* window_;
    WebKitWebView* view_;
    std::atomic<bool> destroyed_{false};
    // Main thread only: GTK cannot be asked whether it keeps a window above.
    bool keep_above_ = false;
    mutable std::mutex url_mutex_;
    std::string url_;
};

}  // namespace quorvalen::gtk
