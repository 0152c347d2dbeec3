#include "shell/gtk/gtk_window.hpp"

#include "shell/gtk/gtk_desktop.hpp"

namespace quorvalen::gtk {
namespace {

constexpr const char* kWindowGoneText = "The window no longer exists.";

}  // namespace

GtkWebWindow::GtkWebWindow(std::string label, MainThreadQueue& queue, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), queue_(queue), window_(window), view_(view) {}

void GtkWebWindow::mark_destroyed() { destroyed_ = true; }

void GtkWebWindow::set_current_url(std::string url) {
    std::lock_guard lock(url_mutex_);
    url_ = std::move(url);
}

std::string GtkWebWindow::current_url() const {
    std::lock_guard lock(url_mutex_);
    return url_;
}

Status GtkWebWindow::on_main(void (*operation)(GtkWebWindow&, bool), bool flag) {
    if (destroyed_) return fail(kWindowGoneText);
    if (queue_.on_main_thread()) {
        operation(*this, flag);
        return {};
    }
    const bool posted = queue_.post([weak = weak_from_this(), operation, flag] {
        const auto self = weak.lock();
        if (self && !self->destroyed_) operation(*self, flag);
    });
    if (!posted) return fail("The application is shutting down.");
    return {};
}

Status GtkWebWindow::show() {
    return on_main([](GtkWebWindow& self, bool) { gtk_widget_show(GTK_WIDGET(self.window_)); }, false);
}

Status GtkWebWindow::hide() {
    return on_main([](GtkWebWindow& self, bool) { gtk_widget_hide(GTK_WIDGET(self.window_)); }, false);
}

Status GtkWebWindow::unminimize() {
    return on_main([](GtkWebWindow& self, bool) { gtk_window_deiconify(self.window_); }, false);
}

Status GtkWebWindow::set_focus() {
    return on_main([](GtkWebWindow& self, bool) { gtk_window_present(self.window_); }, false);
}

Status GtkWebWindow::set_always_on_top(bool on_top) {
    return on_main(
        [](GtkWebWindow& self, bool flag) {
            self.keep_above_ = flag;
            gtk_window_set_keep_above(self.window_, flag);
        },
        on_top);
}

Status GtkWebWindow::request_user_attention(AttentionKind kind) {
    // X11 has one urgency hint; both kinds set it until the window is focused.
    (void)kind;
    return on_main([](GtkWebWindow& self, bool) { gtk_window_set_urgency_hint(self.window_, TRUE); }, false);
}

Status GtkWebWindow::close() {
    return on_main([](GtkWebWindow& self, bool) { gtk_window_close(self.window_); }, false);
}

Status GtkWebWindow::destroy() {
    return on_main([](GtkWebWindow& self, bool) { gtk_widget_destroy(GTK_WIDGET(self.window_)); }, false);
}

Status GtkWebWindow::toggle_maximize() {
    return on_main(
        [](GtkWebWindow& self, bool) {
            // A window that cannot be resized cannot be maximized either.
            if (!gtk_window_get_resizable(self.window_)) return;
            if (gtk_window_is_maximized(self.window_)) {
                gtk_window_unmaximize(self.window_);
            } else {
                gtk_window_maximize(self.window_);
            }
        },
        false);
}

Status GtkWebWindow::toggle_devtools() {
    return call_on_main_thread<void>(queue_, [this]() -> Status {
        if (destroyed_) return fail(kWindowGoneText);
        if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) {
            return fail("The developer tools are not part of this build.");
        }
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
        if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return {};
    });
}

Result<bool> GtkWebWindow::is_focused() {
    return call_on_main_thread<bool>(queue_, [this]() -> Result<bool> {
        if (destroyed_) return fail(kWindowGoneText);
        return gtk_window_is_active(window_) != FALSE;
    });
}

Result<bool> GtkWebWindow::is_visible() {
    return call_on_main_thread<bool>(queue_, [this]() -> Result<bool> {
        if (destroyed_) return fail(kWindowGoneText);
        return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
    });
}

Result<WindowFacts> GtkWebWindow::facts() {
    return call_on_main_thread<WindowFacts>(queue_, [this]() -> Result<WindowFacts> {
        if (destroyed_) return fail(kWindowGoneText);
        GtkWidget* widget = GTK_WIDGET(window_);
        WindowFacts facts;
        const char* title = gtk_window_get_title(window_);
        facts.title = title == nullptr ? "" : title;
        facts.visible = gtk_widget_get_visible(widget) != FALSE;
        facts.focused = gtk_window_is_active(window_) != FALSE;
        facts.maximized = gtk_window_is_maximized(window_) != FALSE;
        facts.decorated = gtk_window_get_decorated(window_) != FALSE;
        facts.resizable = gtk_window_get_resizable(window_) != FALSE;
        facts.always_on_top = keep_above_;
        facts.closable = gtk_window_get_deletable(window_) != FALSE;
        facts.maximizable = facts.resizable;
        facts.enabled = gtk_widget_is_sensitive(widget) != FALSE;
        facts.theme = gtk_desktop_theme(gtk_widget_get_settings(widget));
        const int scale = gtk_widget_get_scale_factor(widget);
        facts.scale_factor = scale;
        int width = 0;
        int height = 0;
        gtk_window_get_size(window_, &width, &height);
        facts.inner_size = {width * scale, height * scale};
        facts.outer_size = facts.inner_size;
        if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) {
            const GdkWindowState state = gdk_window_get_state(gdk_window);
            facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            int x = 0;
            int y = 0;
            gdk_window_get_origin(gdk_window, &x, &y);
            facts.inner_position = {x * scale, y * scale};
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk_window, &frame);
            facts.outer_position = {frame.x * scale, frame.y * scale};
            facts.outer_size = {frame.width * scale, frame.height * scale};
            int view_x = 0;
            int view_y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(view_), widget, 0, 0, &view_x, &view_y);
            facts.webview_position = {view_x * scale, view_y * scale};
            facts.webview_size = {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                                  gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window)) {
                facts.monitor = monitor_info(monitor);
            }
        }
        return facts;
    });
}

Status GtkWebWindow::with_text_on_main(void (*operation)(GtkWebWindow&, const std::string&), std::string text) {
    if (destroyed_) return fail(kWindowGoneText);
    auto run = [weak = weak_from_this(), operation, text = std::move(text)] {
        const auto self = weak.lock();
        if (self && !self->destroyed_) operation(*self, text);
    };
    if (queue_.on_main_thread()) {
        run();
        return {};
    }
    if (!queue_.post(std::move(run))) return fail("The application is shutting down.");
    return {};
}

Status GtkWebWindow::eval_script(std::string script) {
    return with_text_on_main(
        [](GtkWebWindow& self, const std::string& text) {
            webkit_web_view_evaluate_javascript(self.view_, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        },
        std::move(script));
}

Status GtkWebWindow::navigate(std::string url) {
    return with_text_on_main(
        [](GtkWebWindow& self, const std::string& text) { webkit_web_view_load_uri(self.view_, text.c_str()); },
        std::move(url));
}

}  // namespace quorvalen::gtk
