#include "shell/gtk/gtk_overlay_window.hpp"

#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "shell/gtk/engine_features.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/page_event_delivery.hpp"
#include "shell/gtk/scheme_handlers.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "support/files.hpp"
#include "support/system_error.hpp"
#include "support/task_runtime.hpp"

// Last: Xlib defines Status as a macro, which the program's own Status must not meet.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace quorvalen::gtk {
namespace {

constexpr const char* kFilterFileName = "request-filter.so";
constexpr long kAllDesktops = 0xFFFFFFFF;
constexpr long kIconicState = 3;

// The first 32-bit items of a property; empty when it is missing or of another format.
std::vector<long> cardinals(Display* display, ::Window window, const char* property, Atom type, long count) {
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, property, False);
    std::vector<long> values;
    if (XGetWindowProperty(display, window, name, 0, count, False, type, &actual_type, &format, &items, &remaining,
                           &data) == Success &&
        data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
    }
    if (data != nullptr) XFree(data);
    return values;
}

// Runs the X requests on GDK's connection inside an error trap; false when any of them failed.
template <class Requests>
bool trapped(GdkDisplay* display, Requests requests) {
    gdk_x11_display_error_trap_push(display);
    requests(GDK_DISPLAY_XDISPLAY(display));
    XSync(GDK_DISPLAY_XDISPLAY(display), False);
    return gdk_x11_display_error_trap_pop(display) == 0;
}

GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// An empty answer with no body: what every refused request of the overlay's pages gets.
void respond_forbidden(WebKitURISchemeRequest* request) {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, 403, "Forbidden");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Length", "0");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

Result<std::filesystem::path> write_request_filter(const PathService& paths, std::string_view bytes) {
    auto runtime = paths.runtime_dir();
    if (!runtime) return fail(runtime.error());
    if (auto made = create_folders(*runtime); !made) return fail(made.error());
    std::string folder = (*runtime / "overlay-filter-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return fail(last_system_error_text());
    if (auto written = create_new_file(std::filesystem::path(folder) / kFilterFileName, bytes, Durability::Plain);
        !written) {
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);
        return fail(written.error());
    }
    return std::filesystem::path(folder);
}

GtkOverlaySurface::GtkOverlaySurface(GtkShell& shell, OverlayWebViewRules rules)
    : shell_(shell), rules_(std::move(rules)) {}

GtkOverlaySurface::~GtkOverlaySurface() {
    if (view_ != nullptr && !destroyed_) g_signal_handlers_disconnect_by_data(view_, this);
    if (widget_ != nullptr && !destroyed_) g_signal_handlers_disconnect_by_data(widget_, this);
    if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
    release_engine();
}

void GtkOverlaySurface::release_engine() {
    if (context_ != nullptr) {
        g_signal_handlers_disconnect_by_data(context_, this);
        g_object_unref(context_);
        context_ = nullptr;
    }
    if (filter_folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(*filter_folder_, ignored);
        filter_folder_.reset();
    }
}

Result<std::shared_ptr<GtkOverlaySurface>> GtkOverlaySurface::build(GtkShell& shell, OverlayWindowSpec spec) {
    auto surface = std::make_shared<GtkOverlaySurface>(shell, std::move(spec.rules));
    const WindowConfig& config = spec.window;

    auto folder = write_request_filter(shell.paths(), spec.request_filter);
    if (!folder) return fail("Could not write the overlay's request filter: " + folder.error());
    surface->filter_folder_ = *folder;

    // Nothing of the overlay's pages is kept, and nothing is shared with the other web views.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    surface->context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitWebContext* context = surface->context_;
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_asset_request, surface.get(),
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_scheme_request, &shell,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto scheme : {kAppScheme, kIpcScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), surface.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    // Window main's arguments, which that window has reported already.
    (void)apply_browser_arguments(settings, config.additional_browser_args);
    if (!shell.gpu_available_) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    WebKitUserContentManager* content = shell.new_page_content(false);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (view == nullptr) return fail("Could not create the web view of window " + config.label + ".");
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_drag_dest_unset(GTK_WIDGET(view));

    // A popup is override-redirect: the window manager never focuses, lists, decorates or
    // restacks it, so it stays above a fullscreen game when raised.
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_widget_set_app_paintable(widget, TRUE);
    // The visual is fixed when the window is realized.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
        gtk_widget_set_visual(widget, rgba);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto handle = shell.adopt_window(config.label, window, view);
    if (!handle) {
        gtk_widget_destroy(widget);
        return fail(handle.error());
    }
    surface->window_ = *handle;
    surface->widget_ = widget;
    surface->view_ = view;
    g_signal_connect(view, "notify::uri", G_CALLBACK(GtkShell::on_uri_changed), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), surface.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                                         gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), surface.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), surface.get());
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), surface.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), surface.get());
    g_signal_connect(gtk_widget_get_screen(widget), "composited-changed", G_CALLBACK(on_screen_composited_changed),
                     surface.get());

    const std::string url = std::string(kAppScheme) + "://localhost/" + config.url;
    (*handle)->set_current_url(url);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show(GTK_WIDGET(view));
    return surface;
}

void GtkOverlaySurface::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* surface = static_cast<GtkOverlaySurface*>(self);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path != nullptr && path == kForbiddenRequestPath) {
        respond_forbidden(request);
        return;
    }
    const auto headers = surface->rules_.page_headers ? surface->rules_.page_headers(uri)
                                                      : std::vector<std::pair<std::string, std::string>>{};
    respond_with_asset(request, surface->shell_.assets(), headers);
}

void GtkOverlaySurface::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

gboolean GtkOverlaySurface::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer self) {
    auto* surface = static_cast<GtkOverlaySurface*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitURIRequest* request =
                webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
            const char* uri = webkit_uri_request_get_uri(request);
            const bool allowed = surface->rules_.allow_navigation &&
                                 surface->rules_.allow_navigation(uri == nullptr ? std::string() : std::string(uri));
            if (allowed) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // What the view cannot show would become a download.
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

GtkWidget* GtkOverlaySurface::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkOverlaySurface::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* surface = static_cast<GtkOverlaySurface*>(self);
    if (surface->gone()) return;
    // A new document starts without listeners; the old page's registrations end with it.
    if (event == WEBKIT_LOAD_COMMITTED) surface->shell_.event_listeners().forget_window(surface->window_->label());
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    if (!surface->rules_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    surface->rules_.on_page_load(PageLoad{uri == nullptr ? std::string() : std::string(uri),
                                          event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started
                                                                       : PageLoadPhase::Finished});
}

gboolean GtkOverlaySurface::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    const char* name = webkit_user_message_get_name(message);
    if (name == nullptr || name != kRequestFilterReadyMessage) return FALSE;
    static_cast<GtkOverlaySurface*>(self)->filter_ready_ = true;
    return TRUE;
}

void GtkOverlaySurface::on_destroy(GtkWidget*, gpointer self) {
    auto* surface = static_cast<GtkOverlaySurface*>(self);
    if (surface->destroyed_) return;
    surface->destroyed_ = true;
    // During the exit sequence the shell has let go of its windows already: nothing to report.
    const bool registered = surface->shell_.window(surface->window_->label()) == surface->window_;
    surface->shell_.on_window_destroyed(surface->window_->label());
    if (registered && surface->rules_.on_destroyed) surface->rules_.on_destroyed();
}

void GtkOverlaySurface::on_screen_composited_changed(GdkScreen*, gpointer self) {
    auto* surface = static_cast<GtkOverlaySurface*>(self);
    if (surface->composited_changed_) surface->composited_changed_();
}

Result<std::uint64_t> GtkOverlaySurface::native_handle() {
    if (gone()) return fail("The window no longer exists.");
    gtk_widget_realize(widget_);
    GdkWindow* window = gtk_widget_get_window(widget_);
    if (window == nullptr) return fail("The window could not be realized.");
    if (!GDK_IS_X11_WINDOW(window)) return fail("The window is not an X11 window.");
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

bool GtkOverlaySurface::apply_click_through() {
    GdkDisplay* display = x11_display();
    if (gone() || display == nullptr || !gtk_widget_get_realized(widget_)) return false;
    GdkWindow* window = gtk_widget_get_window(widget_);
    return trapped(display, [&](Display*) {
        // Set on the widget, GTK applies the shape again whenever it re-creates the X window's shape.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget_, empty);
        cairo_region_destroy(empty);
        gdk_window_set_override_redirect(window, TRUE);
    });
}

OverlayStyleReadBack GtkOverlaySurface::read_styles() {
    OverlayStyleReadBack styles;
    GdkDisplay* display = x11_display();
    if (gone() || display == nullptr || !gtk_widget_get_realized(widget_)) return styles;
    const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget_));
    OverlayStyleReadBack read;
    const bool ok = trapped(display, [&](Display* x) {
        int count = 0, ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(x, xid, ShapeInput, &count, &ordering);
        read.input_shape_rectangles = count;
        if (rectangles != nullptr) XFree(rectangles);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x, xid, &attributes) != 0) {
            read.override_redirect = attributes.override_redirect != False;
            read.visual_depth = attributes.depth;
        }
    });
    return ok ? read : styles;
}

Status GtkOverlaySurface::lock_down_web_view() {
    if (gone()) return fail("the overlay web view no longer exists");
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), FALSE);
    if (!locked_down_) {
        locked_down_ = true;
        g_signal_connect(view_, "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) -> gboolean { return TRUE; }),
                         nullptr);
        g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                             if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                         }),
                         nullptr);
        g_signal_connect(view_, "permission-request",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                             webkit_permission_request_deny(request);
                             return TRUE;
                         }),
                         nullptr);
    }
    webkit_web_view_set_zoom_level(view_, 1.0);
    if (!filter_ready_) return fail("the request filter did not start in the web process");
    return {};
}

std::uint64_t GtkOverlaySurface::active_window() {
    GdkDisplay* display = x11_display();
    if (display == nullptr) return 0;
    std::vector<long> active;
    const bool ok = trapped(display, [&](Display* x) {
        active = cardinals(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    });
    return ok && !active.empty() ? static_cast<std::uint64_t>(static_cast<unsigned long>(active.front())) : 0;
}

bool GtkOverlaySurface::is_viewable(std::uint64_t window) {
    GdkDisplay* display = x11_display();
    if (display == nullptr || window == 0) return false;
    XWindowAttributes attributes{};
    int status = 0;
    const bool ok = trapped(display, [&](Display* x) { status = XGetWindowAttributes(x, window, &attributes); });
    return ok && status != 0 && attributes.map_state == IsViewable;
}

bool GtkOverlaySurface::is_iconic(std::uint64_t window) {
    GdkDisplay* display = x11_display();
    if (display == nullptr || window == 0) return false;
    std::vector<long> state, net_state;
    const bool ok = trapped(display, [&](Display* x) {
        state = cardinals(x, window, "WM_STATE", XInternAtom(x, "WM_STATE", False), 1);
        net_state = cardinals(x, window, "_NET_WM_STATE", XA_ATOM, 64);
    });
    if (!ok) return false;
    if (!state.empty() && state.front() == kIconicState) return true;
    const Atom hidden = XInternAtom(GDK_DISPLAY_XDISPLAY(display), "_NET_WM_STATE_HIDDEN", False);
    for (const long atom : net_state) {
        if (static_cast<Atom>(atom) == hidden) return true;
    }
    return false;
}

std::optional<bool> GtkOverlaySurface::is_on_other_desktop(std::uint64_t window) {
    GdkDisplay* display = x11_display();
    if (display == nullptr || window == 0) return std::nullopt;
    std::vector<long> desktop, current;
    const bool ok = trapped(display, [&](Display* x) {
        desktop = cardinals(x, window, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
        current = cardinals(x, DefaultRootWindow(x), "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    });
    if (!ok) return std::nullopt;
    if (desktop.empty() || current.empty()) return false;
    const long on = desktop.front() & 0xFFFFFFFF;
    return on != kAllDesktops && on != (current.front() & 0xFFFFFFFF);
}

bool GtkOverlaySurface::is_composited() {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen);
}

void GtkOverlaySurface::on_composited_changed(std::function<void()> on_change) {
    composited_changed_ = std::move(on_change);
}

bool GtkOverlaySurface::place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    GdkDisplay* display = x11_display();
    if (gone() || display == nullptr) return false;
    // GTK counts in its own pixels, the X server (and so the game's area) in device pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget_));
    GtkWindow* window = GTK_WINDOW(widget_);
    return trapped(display, [&](Display*) {
        gtk_window_move(window, x / scale, y / scale);
        gtk_window_resize(window, std::max(1, width / scale), std::max(1, height / scale));
        gtk_widget_show(widget_);
        GdkWindow* gdk_window = gtk_widget_get_window(widget_);
        gdk_window_move_resize(gdk_window, x / scale, y / scale, std::max(1, width / scale),
                               std::max(1, height / scale));
        gdk_window_raise(gdk_window);
    });
}

void GtkOverlaySurface::hide() {
    if (!gone()) gtk_widget_hide(widget_);
}

bool GtkOverlaySurface::listens(std::string_view event) const {
    return !gone() && shell_.event_listeners().has_listener(window_->label(), event);
}

bool GtkOverlaySurface::emit(std::string_view event, OverlayEmission emission) {
    if (!listens(event)) return false;
    // The payload is written, and cut into the engine's arguments, on the in-order thread; its
    // queue and the UI thread's keep the emissions' order. What waits there is bounded by the
    // emitter: the placement has at most one state under way, the next once this one settled.
    auto shared = std::make_shared<OverlayEmission>(std::move(emission));
    auto write = [surface = weak_from_this(), shell = &shell_, event = std::string(event), shared] {
        auto pieces = page_event_pieces(event, shared->write_payload());
        auto handing = std::make_shared<Handing>(Handing{
            surface, shell, event, {pieces.begin(), pieces.end()}, std::move(shared->settled),
            std::make_shared<std::function<void()>>(std::move(shared->on_failure))});
        // Once the event loop is ending the closure goes unrun, and the state with it.
        (void)shell->run_on_main_thread([handing] { hand_next_piece(handing); });
    };
    return shell_.runtime().spawn_in_order(std::move(write));
}

void GtkOverlaySurface::hand_next_piece(const std::shared_ptr<Handing>& handing) {
    const auto self = handing->surface.lock();
    if (!self || !self->listens(handing->event)) {
        // A page gone or reloaded part way drops what it held of the event with its document.
        if (handing->settled) handing->settled(false);
        return;
    }
    self->deliver(handing->pieces.front(), handing->on_failure);
    // Each piece is let go of once the engine has it, and the next is handed on a later turn of
    // the main loop, so that the UI thread answers the desktop between two pieces. The emitter
    // sends nothing else until the last was handed, so no other state's piece comes between.
    handing->pieces.pop_front();
    if (!handing->pieces.empty()) {
        (void)handing->shell->run_on_main_thread([handing] { hand_next_piece(handing); });
        return;
    }
    if (handing->settled) handing->settled(true);
}

void GtkOverlaySurface::deliver(const PageEventArguments& arguments,
                                const std::shared_ptr<std::function<void()>>& on_failure) {
    // Reported once for an event, however many of its pieces failed.
    deliver_page_event(
        view_, arguments,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::function<void()>>> failure(
                static_cast<std::shared_ptr<std::function<void()>>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                                    &error);
            if (value != nullptr) g_object_unref(value);
            if (error == nullptr) return;
            g_error_free(error);
            if (auto report = std::exchange(**failure, nullptr)) report();
        },
        new std::shared_ptr<std::function<void()>>(on_failure));
}

}  // namespace quorvalen::gtk
