/*
 * Runs the program's windows as web views on GTK's main loop, from the claim on being the single
 * instance to the end of the engine's processes. GtkShellBuilder::build settles the claim and
 * opens the display before it makes the shell; run then builds the configured windows, calls the
 * setup hook and enters the loop. The map windows_ and the exit flags are shared between threads
 * under mutex_, while GTK work from other threads goes through queue_. Signal handlers find their
 * window by a label stored on the GTK object and pass the event to the hooks. Asking for an exit
 * only sets flags and stops the loop; the teardown, in a fixed order, and a possible restart
 * follow in run.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "config/deployment_settings.hpp"
#include "platform/gpu_presence.hpp"
#include "platform/web_engine_children.hpp"
#include "shell/gtk/engine_features.hpp"
#include "shell/gtk/gtk_desktop.hpp"
#include "shell/gtk/media_permission_prompt.hpp"
#include "shell/gtk/page_event_delivery.hpp"
#include "shell/gtk/pixbuf_decoder.hpp"
#include "shell/gtk/scheme_handlers.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "shell/media_frame_guard.hpp"
#include "shell/plugins/app/app_plugin.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/menu_tray/menu_tray_plugins.hpp"
#include "shell/plugins/path/path_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/window/window_plugin.hpp"
#include "support/files.hpp"

namespace quorvalen::gtk {
namespace {

// Stored on both the toplevel and its web view, so that signal handlers can get from either one to
// the entry in windows_.
constexpr const char* kLabelKey = "quorvalen-window-label";
// Returned by run when a configured window cannot be built or the setup hook fails.
constexpr int kFatalSetupExitCode = 101;
#ifdef NDEBUG
// Decides whether the developer tools are on for a window whose configuration leaves that open.
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The router gets the core plugins first, then those for menus and trays, then the program's own.
// The tray backend is shared with the shell, which still needs it to remove the icons at exit.
std::vector<ShellPlugin> with_core_plugins(std::vector<ShellPlugin> program_plugins,
                                           std::shared_ptr<MenuTrayBackend> page_trays) {
    std::vector<ShellPlugin> plugins{app_plugin(), event_plugin(), window_plugin(), path_plugin(),
                                     image_plugin(decode_with_pixbuf)};
    for (auto& plugin : menu_tray_plugins(std::move(page_trays))) plugins.push_back(std::move(plugin));
    for (auto& plugin : program_plugins) plugins.push_back(std::move(plugin));
    return plugins;
}

// Runs the script before the page's own scripts. The two null lists set no address filter, so it
// applies to whatever page is loaded. The manager takes its own reference to the script, which is
// why ours is dropped here.
void add_start_script(WebKitUserContentManager* content, const char* source,
                      WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME) {
    WebKitUserScript* script = webkit_user_script_new(source, frames,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

GdkPixbuf* pixbuf_from_icon(const WindowIcon& icon) {
    // Tested while the sizes are still signed: -1 cast to 32 unsigned bits would pass as
    // 4294967295. The caller owns the pixbuf it gets and has to unreference it.
    if (icon.width <= 0 || icon.height <= 0) return nullptr;
    return pixbuf_from_rgba(icon.rgba, static_cast<std::uint32_t>(icon.width), static_cast<std::uint32_t>(icon.height));
}

// The web view keeps its profile (storage, cookies, cache) under the local data folder.
WebKitWebsiteDataManager* make_data_manager(const PathService& paths, bool incognito) {
    if (!incognito) {
        if (auto local = paths.app_local_data_dir()) {
            const auto root = *local / "webview";
            // Both folders are needed; if either cannot be made, the run falls back to the
            // ephemeral manager below instead of keeping half a profile.
            if (create_folders(root / "data") && create_folders(root / "cache")) {
                return webkit_website_data_manager_new("base-data-directory", (root / "data").c_str(),
                                                       "base-cache-directory", (root / "cache").c_str(), nullptr);
            }
        }
        // Reached only when a profile was wanted but could not be had; an incognito run gets the
        // ephemeral manager without this message.
        std::fputs("quorvalen: the web-view data folder is unavailable; this run keeps no web-view data.\n", stderr);
    }
    return webkit_website_data_manager_new_ephemeral();
}

}  // namespace

GtkShell::GtkShell(ShellConfig config, ShellHooks hooks, std::vector<ShellPlugin> plugins,
                   std::vector<std::string> argv, TestHookSettings test_settings, ShellServices services)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      page_trays_(std::make_shared<GtkPageTrays>(GtkPageTrays::Services{
          config_.identifier,
          [this](std::string_view label) -> GtkWidget* {
              // Looked up anew on each call, so a label whose window has closed gives null instead
              // of a stale pointer. Both closures capture the shell, so they may run only once it
              // is constructed.
              const auto found = std::static_pointer_cast<GtkWebWindow>(window(label));
              return found ? GTK_WIDGET(found->web_view()) : nullptr;
          },
          [this]() -> Result<std::filesystem::path> {
              auto runtime = paths_.runtime_dir();
              if (!runtime) return fail(runtime.error());
              // Only names the folder; GtkPageTrays creates it when it first saves an image.
              return *runtime / "page-trays";
          }})),
      plugin_handler_(plugin_router(with_core_plugins(std::move(plugins), page_trays_))),
      argv_(std::move(argv)),
      program_path_(current_program_path()),
      test_settings_(std::move(test_settings)),
      identity_{config_.product_name, config_.identifier, config_.version, config_.package_name},
      paths_(config_.identifier),
      autostart_(paths_, config_.identifier, config_.product_name, program_path_),
      services_(std::move(services)),
      gpu_available_(gpu_render_node_available()),
      ipc_bridge_(std::make_shared<const IpcBridge>(
          IpcBridge{*this, config_.access, InvokeHandlers{plugin_handler_, hooks_.invoke}, hooks_.ipc_body_rules})) {
    if (services_.window_state) {
        std::vector<std::string> own_labels;
        for (const auto& window : config_.windows) own_labels.push_back(window.label);
        window_state_.emplace(paths_, *services_.window_state, std::move(own_labels));
    }
    // One data manager serves the whole context, so the first configured window decides for all of
    // them. With no window configured, the profile is kept on disk.
    const bool incognito = !config_.windows.empty() && config_.windows.front().incognito;
    WebKitWebsiteDataManager* manager = make_data_manager(paths_, incognito);
    // Set on the manager before the context is built from it, so that loads go through the proxy
    // from the first one on.
    if (deployment::test_hooks && !test_settings_.web_proxy.empty()) {
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(test_settings_.web_proxy.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
    g_object_unref(manager);
    if (deployment::test_hooks) {
        for (const auto& [host, file] : test_settings_.accepted_certificates) {
            GError* error = nullptr;
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
            // A certificate that cannot be read is reported and passed over; those after it are
            // still accepted.
            if (certificate == nullptr) {
                std::fprintf(stderr, "quorvalen: test certificate: %s\n", error->message);
                g_error_free(error);
                continue;
            }
            webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
            g_object_unref(certificate);
        }
    }
    // Schemes are registered before a view exists in this context, so the first page can already
    // load from them. The temporary string supplies the terminating null and lives until the call
    // returns.
    webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), on_app_scheme_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context_, std::string(kIpcScheme).c_str(), on_ipc_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure makes pages of these schemes count as a secure context and keeps requests to them
    // from being blocked as mixed content. CORS enabled lets a page of another origin send them
    // cross-origin requests, subject to the CORS checks.
    for (const auto scheme : {kAppScheme, kIpcScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }
    // A page that is gone asks for nothing more and sends nothing more: its open file answers, and
    // bodies it was sending in pieces, go with it.
    page_ends().watch([this](std::string_view label) {
        // Runs when a new document is committed in the window and when the window is destroyed,
        // the two places that notify page_ends.
        file_replies_.let_go_of_window(label);
        ipc_bridge_->under_way->pieced_bodies.let_go_of_window(label);
    });
    if (config_.default_window_icon) {
        if (GdkPixbuf* icon = pixbuf_from_icon(*config_.default_window_icon)) {
            gtk_window_set_default_icon(icon);
            // The default icon list keeps its own reference to the pixbuf.
            g_object_unref(icon);
        }
    }
}

GtkShell::~GtkShell() {
    // The server thread posts to this shell; it ends before anything else goes.
    if (services_.instance) services_.instance->stop();
    tray_.reset();
    // Null after a full run, since end_web_engine_processes has released the context by then. It
    // is still set when run ended in a failed setup or was never called.
    if (context_ != nullptr) g_object_unref(context_);
}

// Copies the shared pointer under the lock, so the handle stays valid after the lock is gone even
// if the window is closed meanwhile. Null means that no open window has the label.
std::shared_ptr<Window> GtkShell::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    if (found == windows_.end()) return nullptr;
    return found->second;
}

// A snapshot: windows may open or close as soon as the lock is released, so a caller must expect a
// label that no longer resolves.
std::vector<std::string> GtkShell::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

// The result tells whether the queue took the work. Once exit_sequence has closed the queue, work
// is refused, and a caller that waits for it must heed that.
bool GtkShell::run_on_main_thread(std::function<void()> work) { return queue_.post(std::move(work)); }

// An event for a label without a window is dropped silently.
void GtkShell::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
    if (auto target = window(window_label)) emit_to(target, event, payload);
}

void GtkShell::emit_to(const std::shared_ptr<Window>& window, std::string_view event, const Json& payload) {
    // Asked first, so that a payload no page listens to is not turned into text at all.
    if (!window || !event_listeners().has_listener(window->label(), event)) return;
    // Written, and made into what the engine is handed, here: on the thread that emits, which is
    // the runtime's in-order thread for a page's emits (replacement characters keep it valid text).
    PageEventArguments arguments(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    // A weak pointer, so that an event waiting in the queue does not keep a closed window alive.
    auto deliver = [this, checked = std::weak_ptr<Window>(window), arguments = std::move(arguments)] {
        // Only the window the event was meant for while it is still open: a window closed and
        // made again under its label by another page is another window.
        const auto target = checked.lock();
        if (!target || this->window(target->label()) != target) return;
        deliver_page_event(std::static_pointer_cast<GtkWebWindow>(target)->web_view(), arguments);
    };
    // Delivered at once on the main thread, so such an event can reach the page before one that
    // another thread posted earlier and that still waits in the queue.
    if (queue_.on_main_thread()) {
        deliver();
    } else {
        queue_.post(std::move(deliver));
    }
}

Result<MonitorLayout> GtkShell::monitors() {
    // GDK may be used on the main thread only, so the question is asked there and the answer
    // handed back to the calling thread.
    return call_on_main_thread<MonitorLayout>(queue_, []() -> Result<MonitorLayout> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("No display is open.");
        return monitor_layout(display);
    });
}

Result<ScreenPoint> GtkShell::cursor_position() {
    return call_on_main_thread<ScreenPoint>(queue_, []() -> Result<ScreenPoint> {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) return fail("No display is open.");
        return pointer_position(display);
    });
}

// Connected to both the theme name and the dark preference, so one switch of the desktop can bring
// two calls. The theme is read from the settings each time instead of from the changed property.
void GtkShell::on_theme_setting_changed(GtkSettings* settings, GParamSpec*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->theme_watch_.observe(*shell, gtk_desktop_theme(settings));
}

// Only notes the request and stops the loop; the teardown happens in run. The first call wins:
// after exit(3), a later exit(0) changes nothing and the program ends with 3.
void GtkShell::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        if (exit_requested_) return;
        exit_requested_ = true;
        exit_code_ = code;
    }
    // Null until run creates the loop. The request is not lost then: the flag stays set, and run
    // looks at it once its loop is turning.
    if (loop_ != nullptr) g_main_loop_quit(loop_);
}

// Sets the flag before asking for the exit, so that run finds it after the loop. The lock is given
// up in between because exit takes it itself. Once an exit has been asked for, a restart is
// ignored.
void GtkShell::restart() {
    {
        std::lock_guard lock(mutex_);
        if (exit_requested_) return;
        restart_requested_ = true;
    }
    exit(0);
}

Status GtkShell::create_tray(TraySpec spec) {
    // Stays empty when there is no icon, no folder or the image cannot be saved; the tray is then
    // created without an image file instead of failing.
    std::optional<std::filesystem::path> icon_file;
    if (config_.default_window_icon) {
        // Tray hosts take the image by file name from an icon folder of ours.
        if (auto runtime = paths_.runtime_dir(); runtime && create_folders(*runtime)) {
            if (GdkPixbuf* icon = pixbuf_from_icon(*config_.default_window_icon)) {
                const auto file = *runtime / "tray-icon.png";
                if (gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr)) icon_file = file;
                g_object_unref(icon);
            }
        }
    }
    // Taken out first, because the whole spec is moved away in the next statement.
    auto handler = std::move(spec.on_menu_event);
    auto tray = GtkTray::create(config_.identifier, std::move(spec), icon_file,
                                [this, handler = std::move(handler)](const std::string& id) {
                                    if (handler) handler(*this, id);
                                });
    // On failure an earlier tray stays in place; on success the assignment replaces it.
    if (!tray) return fail(tray.error());
    tray_ = std::move(*tray);
    return {};
}

Status GtkShell::create_window(WindowConfig config) {
    // The configuration moves into the closure, so the work does not depend on the caller's copy
    // when it runs on the main thread.
    return call_on_main_thread<void>(queue_, [this, config = std::move(config)]() -> Status { return build_window(config); });
}

// The caller owns the returned manager and must unreference it. Order and reach matter: the media
// guard goes in first and into frames of all levels, while the page scripts go only into the top
// frame.
WebKitUserContentManager* GtkShell::new_page_content(bool with_test_script) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // In this order: the plugins' scripts build on the page API.
    add_start_script(content, media_frame_guard_script().data(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    for (const auto script : config_.page_scripts) add_start_script(content, std::string(script).c_str());
    // Added at document end, unlike the scripts above, so the test script finds the parsed
    // document and the page API already set up.
    if (with_test_script && !test_settings_.page_script.empty()) {
        WebKitUserScript* test = webkit_user_script_new(test_settings_.page_script.c_str(),
                                                        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, test);
        webkit_user_script_unref(test);
    }
    return content;
}

// Stamps the label on both objects and enters the window in the map, which refuses a label already
// in use. On failure the caller still owns the toplevel and has to destroy it. At that point the
// label it carries is that of another, living window.
Result<std::shared_ptr<GtkWebWindow>> GtkShell::adopt_window(const std::string& label, GtkWindow* window,
                                                             WebKitWebView* view) {
    // Each object gets a copy of its own, freed along with the object, so the label can still be
    // read while the window is being destroyed.
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
    g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(label.c_str()), g_free);
    auto handle = std::make_shared<GtkWebWindow>(label, queue_, window, view);
    std::lock_guard lock(mutex_);
    if (!windows_.emplace(label, handle).second) return fail("A window with the label " + label + " already exists.");
    return handle;
}

Result<std::shared_ptr<OverlaySurface>> GtkShell::create_overlay_window(OverlayWindowSpec spec) {
    return call_on_main_thread<std::shared_ptr<OverlaySurface>>(
        queue_, [this, spec = std::move(spec)]() mutable -> Result<std::shared_ptr<OverlaySurface>> {
            // Checked on the main thread, where overlay_ is also set, so threads that ask at the
            // same moment are served one after the other and the second one is refused.
            if (overlay_) return fail("The overlay window exists already.");
            auto surface = GtkOverlaySurface::build(*this, std::move(spec));
            if (!surface) return fail(surface.error());
            overlay_ = *surface;
            return std::shared_ptr<OverlaySurface>(*surface);
        });
}

Status GtkShell::watch_web_process(std::string_view label, std::function<void()> on_failure) {
    // The label is copied into the closure because the caller's view of it may be gone by the time
    // the work runs.
    return call_on_main_thread<void>(
        queue_, [this, label = std::string(label), on_failure = std::move(on_failure)]() mutable -> Status {
            const auto window = this->window(label);
            if (!window) return fail("The window no longer exists.");
            // A C signal carries just a pointer, so the function is put on the heap. GLib calls
            // the deleter below once the handler is disconnected, at the latest when the view
            // goes. Calling watch_web_process again adds a second handler and does not replace the
            // first.
            auto* handler = new std::function<void()>(std::move(on_failure));
            g_signal_connect_data(
                std::static_pointer_cast<GtkWebWindow>(window)->web_view(), "web-process-terminated",
                G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    (*static_cast<std::function<void()>*>(data))();
                }),
                handler, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                GConnectFlags{});
            return {};
        });
}

// Must run on the main thread; create_window brings other threads there. Signals are connected
// only after adopt_window has accepted the label, and loading starts only after that, so the
// handlers can find the window from the first event on.
Status GtkShell::build_window(const WindowConfig& config) {
    WebKitUserContentManager* content = new_page_content(true);

    WebKitSettings* settings = webkit_settings_new();
    // Null selects the engine's own user agent.
    webkit_settings_set_user_agent(settings, config.user_agent.empty() ? nullptr : config.user_agent.c_str());
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(kDebugBuild) ? TRUE : FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // Calls need the microphone; the permission-request handler decides per origin.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Arguments the engine cannot honour are reported and passed over; the window is built all the
    // same.
    for (const auto& unknown : apply_browser_arguments(settings, config.additional_browser_args)) {
        std::fprintf(stderr, "quorvalen: window %s: the browser argument %s has no meaning for this web engine\n",
                     config.label.c_str(), unknown.c_str());
    }
    // Without a GPU the engine's OpenGL is a software rasteriser that redraws the whole composited
    // page for every frame of an animation: a core for a 16-pixel spinner. Drawing without
    // compositing repaints only what changed.
    if (!gpu_available_) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (deployment::test_hooks && !test_settings_.page_script.empty()) {
        // Lets the test script report through the page's console: its messages appear on the
        // program's output.
        g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
    }

    // Context and content manager can be given only at construction, hence g_object_new with
    // properties. The view takes its own references, so ours to the settings and the content are
    // dropped right after, before the null check, to cover both outcomes.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (view == nullptr) return fail("Could not create the web view of window " + config.label + ".");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    // One minimum is enough to set the hint, and the missing side becomes 0: a minimum width of
    // 400 alone gives 400 by 0.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_width.value_or(0);
        geometry.min_height = config.min_height.value_or(0);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
    // The container takes over the view's floating reference, so from here on destroying the
    // toplevel also disposes of the view.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto adopted = adopt_window(config.label, window, view);
    if (!adopted) {
        // The destroy signal is not connected yet, and that matters here: on_destroy goes by label
        // and would take the existing window with this label out of the map.
        gtk_widget_destroy(widget);
        return fail(adopted.error());
    }
    const auto handle = *adopted;
    // The shell is passed as a bare pointer, so these windows have to be gone before it is;
    // exit_sequence sees to that.
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active_changed), this);

    // A position counts only when both coordinates are given; one alone is ignored.
    if (config.x && config.y) gtk_window_move(window, *config.x, *config.y);
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(window);
    if (config.always_on_top) (void)handle->set_always_on_top(true);
    // Comes after the configured size, place and maximizing, so what it restores is applied last,
    // and still before the window is shown. Tracking starts after the restore.
    if (window_state_) {
        window_state_->restore(config.label, window);
        window_state_->track(config.label, window);
    }

    // A remote address takes the place of the program's own page. Otherwise a config.url of
    // index.html becomes the app scheme followed by ://localhost/index.html.
    const std::string url =
        config.remote_url.empty() ? std::string(kAppScheme) + "://localhost/" + config.url : config.remote_url;
    // Set before the load starts, so the window already has an address when something asks for it,
    // as on_permission_request does for the origin.
    handle->set_current_url(url);
    webkit_web_view_load_uri(view, url.c_str());
    if (config.visible) {
        gtk_widget_show_all(widget);
        if (config.focus) gtk_window_present(window);
    } else {
        // The view is made visible inside a toplevel that stays hidden, so showing the toplevel
        // alone later brings up the page.
        gtk_widget_show(GTK_WIDGET(view));
    }
    return {};
}

// Keeps the stored address in step with redirects and with address changes a page makes without a
// new load. The address is null before anything is loaded, which is stored as an empty string.
void GtkShell::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (auto window = shell->window_of_view(view)) {
        const char* uri = webkit_web_view_get_uri(view);
        window->set_current_url(uri == nullptr ? "" : uri);
    }
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window = shell->window_of_view(view);
    if (!window) return;
    // A new document starts without listeners; the old page's registrations end with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        shell->event_listeners().forget_window(window->label());
        shell->page_ends().notify(window->label());
    }
    // Redirects and commits are not passed on. A failed load also ends with the engine's finished
    // event, so the hook sees Failed first and Finished after it.
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) && shell->hooks_.on_page_load) {
        const char* uri = webkit_web_view_get_uri(view);
        const PageLoad load{uri == nullptr ? std::string() : std::string(uri),
                            event == WEBKIT_LOAD_STARTED ? PageLoadPhase::Started : PageLoadPhase::Finished};
        shell->hooks_.on_page_load(*shell, window->label(), load);
    }
}

// Returning TRUE marks the failure as handled, which keeps the engine from loading its error page.
// The hook gets the failing address from the signal, as the view may not have it as its own.
gboolean GtkShell::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                  gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window = shell->window_of_view(view);
    if (window && shell->hooks_.on_page_load) {
        PageLoad load{failing_uri == nullptr ? std::string() : std::string(failing_uri), PageLoadPhase::Failed,
                      error == nullptr ? std::string() : std::string(error->message), false};
        // These three codes mean that the load was given up, not that it broke: stopped or
        // replaced by another navigation, turned aside by a policy decision, or taken over by a
        // media handler. Without an error object the load counts as failed, not cancelled.
        load.cancelled = error != nullptr &&
                         (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                          g_error_matches(error, WEBKIT_POLICY_ERROR,
                                          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                          g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
        shell->hooks_.on_page_load(*shell, window->label(), load);
    }
    // The engine's own error page is a line of raw text in a default font: never shown.
    return TRUE;
}

// TRUE tells the engine that the request is dealt with; FALSE leaves it to the default handling,
// which denies it. Windows with another label than the main one have media requests denied here,
// and their other requests go to that default.
gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window = shell->window_of_view(view);
    if (!window || window->label() != kMainWindowLabel) {
        // Only window main's pages may use microphone and camera.
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
            webkit_permission_request_deny(request);
            return TRUE;
        }
        return FALSE;
    }
    // The origin comes from the address last stored for the window, so the answer depends on
    // on_uri_changed keeping it current.
    return answer_media_request(window->gtk_window(), url_origin(window->current_url()), shell->media_permissions(),
                                request)
               ? TRUE
               : FALSE;
}

// Maps a toplevel back to its handle. The label alone is not enough: a window refused for a
// duplicate label carries the same one, so the stored widget must be this very widget. Null also
// stands for a window already taken out of the map.
std::shared_ptr<GtkWebWindow> GtkShell::window_of_widget(GtkWidget* widget) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
    if (label == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(std::string_view(label));
    if (found == windows_.end() || GTK_WIDGET(found->second->gtk_window()) != widget) return nullptr;
    return found->second;
}

// The event is passed by reference because the hook answers through it: on_delete reads
// prevent_close after this returns.
void GtkShell::window_event(GtkWebWindow& window, WindowEvent& event) {
    if (hooks_.on_window_event) hooks_.on_window_event(*this, window, event);
}

// TRUE stops the close; FALSE lets GTK destroy the window, which leads on to on_destroy. Without a
// hook prevent_close keeps its initial value, and a window no longer in the map is simply allowed
// to go.
gboolean GtkShell::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window = shell->window_of_widget(widget);
    if (!window) return FALSE;
    WindowEvent event{WindowEventKind::CloseRequested};
    shell->window_event(*window, event);
    return event.prevent_close ? TRUE : FALSE;
}

void GtkShell::on_active_changed(GtkWindow* gtk_window, GParamSpec*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window = shell->window_of_widget(GTK_WIDGET(gtk_window));
    if (!window) return;
    WindowEvent event{WindowEventKind::Focused, gtk_window_is_active(gtk_window) != FALSE};
    shell->window_event(*window, event);
}

// Uses the stored label and not window_of_widget, and passes it on as a string copy, since the
// stored one is freed with the widget.
void GtkShell::on_destroy(GtkWidget* widget, gpointer self) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
    if (label != nullptr) static_cast<GtkShell*>(self)->on_window_destroyed(label);
}

// Takes the window out of the map under the lock, then does the rest without it, because hooks may
// call back into methods that lock mutex_. Listeners and page state are dropped before the hook
// hears of the end, so it finds the label already free.
void GtkShell::on_window_destroyed(const std::string& label) {
    std::shared_ptr<GtkWebWindow> window;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = windows_.find(label);
        // Also the path taken at exit: exit_sequence empties the map before destroying the
        // windows, so no Destroyed event and no further exit comes from there.
        if (found == windows_.end()) return;
        // Keeps the handle alive past the erase, for the steps and the hook below.
        window = found->second;
        windows_.erase(found);
        last = windows_.empty();
    }
    // Comes first, so that code still holding the handle finds it marked before anything else
    // reacts.
    window->mark_destroyed();
    window_makers().ended(label);
    event_listeners().forget_window(label);
    page_ends().notify(label);
    WindowEvent event{WindowEventKind::Destroyed};
    window_event(*window, event);
    // With no window left there is nothing to show: end as for a normal exit.
    if (last) exit(0);
}

// As with window_of_widget, the stored view has to be this very view, not just one with the same
// label.
std::shared_ptr<GtkWebWindow> GtkShell::window_of_view(WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
    if (label == nullptr) return nullptr;
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(std::string_view(label));
    if (found == windows_.end() || found->second->web_view() != view) return nullptr;
    return found->second;
}

// GLib runs this from the main loop and not inside the signal handler, so taking the mutex in exit
// is allowed. The source stays installed because run removes it by its id, which would draw a
// warning if it were already gone.
int GtkShell::on_termination_signal(gpointer self) {
    static_cast<GtkShell*>(self)->exit(0);
    return G_SOURCE_CONTINUE;
}

void GtkShell::start_single_instance_server() {
    if (!services_.instance) return;
    // The launch arrives on the server's thread, and the hook is run on the main thread. One that
    // comes in before the loop turns waits in the queue.
    const auto started = services_.instance->start([this](SecondLaunch launch) {
        run_on_main_thread([this, launch = std::move(launch)] {
            if (services_.on_second_instance) services_.on_second_instance(*this, launch);
        });
    });
    // Not fatal: this instance goes on, but later launches cannot reach it.
    if (!started) {
        std::fprintf(stderr, "quorvalen: a second launch cannot reach this instance: %s\n", started.error().c_str());
    }
}

// Blocks until an exit is asked for and returns the program's exit code. With a restart it does
// not return unless starting the program fails. It has to be called on the main thread.
int GtkShell::run() {
    // Created before the server, the signals and the hooks, so that exit finds a loop to stop when
    // one of them asks for it.
    loop_ = g_main_loop_new(nullptr, FALSE);
    start_single_instance_server();
    const guint term_source = g_unix_signal_add(SIGTERM, on_termination_signal, this);
    const guint int_source = g_unix_signal_add(SIGINT, on_termination_signal, this);

    Status ready;
    // The first window that fails ends the start; the remaining ones are not tried.
    for (const auto& window : config_.windows) {
        ready = build_window(window);
        if (!ready) break;
    }
    if (ready) {
        // The ready event comes before the setup hook, and both see the configured windows already
        // built.
        if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::Ready);
        if (hooks_.setup) ready = hooks_.setup(*this);
    }
    if (!ready) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
        // Same order as in exit_sequence: the queue is closed before the workers are shut down,
        // and the open IPC requests are finished last. Windows built so far are not taken down
        // here.
        queue_.close();
        runtime_.shutdown();
        finish_all_ipc_requests();
        return kFatalSetupExitCode;
    }

    // An exit asked for before the loop runs (during setup, or from another thread just now) would
    // be lost by g_main_loop_run, which clears an earlier quit; check once the loop is running.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            std::lock_guard lock(shell->mutex_);
            // Runs once, in the first turn of the loop. An exit requested later meets a running
            // loop and stops it directly, so one look is enough.
            if (shell->exit_requested_) g_main_loop_quit(shell->loop_);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    // Pages learn when the desktop switches between light and dark.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
        // Gives the watch the present theme before the change signals are connected, so it knows
        // where it starts from.
        theme_watch_.observe(*this, gtk_desktop_theme(settings));
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting_changed), this);
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting_changed),
                         this);
    }
    g_main_loop_run(loop_);

    exit_sequence();
    // The settings object belongs to GTK and outlives the shell; a handler left on it would be
    // called with a dangling pointer at the next theme change.
    if (settings != nullptr) g_signal_handlers_disconnect_by_data(settings, this);
    // The signal sources stay until the teardown is over, as its loop turns may still dispatch
    // them. exit then returns at once, because the flag is set, so a second SIGTERM neither cuts
    // the teardown short nor touches the released loop.
    g_source_remove(term_source);
    g_source_remove(int_source);
    // Zero means that no sweep source is installed; the exchange resets the id as it is removed.
    if (sweep_ != 0) g_source_remove(std::exchange(sweep_, 0));

    bool restart = false;
    int code = 0;
    {
        std::lock_guard lock(mutex_);
        restart = restart_requested_;
        code = exit_code_;
    }
    if (restart) {
        // execv wants an array of char pointers that ends with a null. The pointers lead into
        // argv_, which stays unchanged until the call.
        std::vector<char*> arguments;
        for (auto& argument : argv_) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        // The program's file, which an installed update may have replaced since the start.
        const std::string program = program_path_.empty() ? "/proc/self/exe" : program_path_.string();
        // Returns only on failure; on success the new program replaces this one under the same
        // process id. After a failure the run ends as a normal exit with the stored code.
        execv(program.c_str(), arguments.data());
        std::fprintf(stderr, "quorvalen: could not start the program again: %s\n", std::strerror(errno));
    }
    return code;
}

// Takes the program down in dependency order: first no new work, then the workers, then icons and
// windows, and at last the engine. Runs on the main thread after the loop has stopped.
void GtkShell::exit_sequence() {
    {
        std::lock_guard lock(mutex_);
        // Set even if the loop ended in another way, so that a call to exit during the teardown
        // returns at once and does not touch loop_.
        exit_requested_ = true;
    }
    // From here posting fails and closures still queued are dropped unrun.
    queue_.close();
    if (services_.instance) services_.instance->stop();
    // The exit hook still finds the workers and the windows in place; both go after it.
    if (hooks_.on_run_event) hooks_.on_run_event(*this, RunEvent::Exit);
    runtime_.shutdown();
    finish_all_ipc_requests();
    tray_.reset();
    // The router's plugins share this object, so it may live on; its icons, menus and image files
    // are removed explicitly and do not wait for its destructor.
    page_trays_->remove_all();
    // Saved while the toplevels still exist; they are destroyed below.
    if (window_state_) window_state_->save();
    if (deployment::test_hooks && !test_settings_.page_script.empty()) {
        std::fputs("quorvalen: exit sequence: workers joined\n", stderr);
    }

    // The handles are copied out and the map emptied under the lock, and the windows destroyed
    // without it. Destroying one calls on_destroy, which takes the same mutex and then finds no
    // entry to act on.
    std::vector<std::shared_ptr<GtkWebWindow>> windows;
    {
        std::lock_guard lock(mutex_);
        for (auto& [label, window] : windows_) windows.push_back(window);
        windows_.clear();
    }
    for (auto& window : windows) {
        window->mark_destroyed();
        gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    }
    // Needs the web views gone, since the engine's helpers end only when nothing uses them any
    // more.
    end_web_engine_processes();
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

void GtkShell::end_web_engine_processes() {
    using namespace std::chrono_literals;
    // The engine closes its helpers' connections once the last web view and the context are gone;
    // they then end by themselves, which takes some turns of the main loop. A helper that hangs
    // does not keep the program, or itself, alive.
    if (context_ != nullptr) {
        g_object_unref(context_);
        context_ = nullptr;
    }
    // The overlay is not among the windows destroyed before, so it is told separately to let go of
    // its part of the engine.
    if (overlay_) overlay_->release_engine();
    // A steady clock, so that setting the system time can neither stretch nor cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    auto children = running_web_engine_children("/proc", getpid());
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        // Works off what is pending without blocking, as the connections are closed in these
        // turns. With 10 ms of sleep after each round, the second allows at most about 100 rounds.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(10ms);
        children = running_web_engine_children("/proc", getpid());
    }
    // What is left has outlasted the deadline. If the helpers ended by themselves, the list is
    // empty and nothing is killed.
    for (const pid_t pid : children) kill(pid, SIGKILL);
}

// Copies the arguments into strings of its own, which are later handed to another instance or used
// to start the program again.
GtkShellBuilder::GtkShellBuilder(int argc, char** argv) : argv_(argv, argv + argc) {}

// To be called once, as it moves the configuration, hooks, plugins and services into the shell.
// Success does not always mean that there is a shell: after a handover to a running instance
// shell_ stays null and run returns 0.
Status GtkShellBuilder::build(ShellConfig config) {
    // The single-instance check is made only if the program has set a handler for second launches.
    if (services_.on_second_instance) {
        // Decided before any display is opened, so that a second launch needs none.
        const XdgPathService paths(config.identifier);
        auto folder = paths.runtime_dir();
        std::vector<char*> argv;
        for (auto& argument : argv_) argv.push_back(argument.data());
        // A missing runtime folder is turned into a failed claim, so it takes the same path as a
        // claim that fails by itself.
        auto claim = folder ? claim_single_instance(*folder, current_launch(static_cast<int>(argv.size()), argv.data()))
                            : Result<InstanceClaim>(fail(folder.error()));
        if (!claim) {
            // Refusing to start would leave the user with nothing; run without the guard instead.
            std::fprintf(stderr, "quorvalen: the single-instance check failed, starting anyway: %s\n",
                         claim.error().c_str());
        } else if (!claim->server) {
            handed_over_ = true;
            return {};
        } else {
            // The shell takes the server over with the services and starts it in run.
            services_.instance = std::move(claim->server);
        }
    }
    // Foreground tracking, the overlay and idle time speak X11; on Wayland GTK runs on XWayland.
    gdk_set_allowed_backends("x11");
    // GTK is given an empty command line, so it neither acts on options of its own nor removes
    // them, and argv_ remains complete for a restart.
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) {
        return fail("no X11 display could be opened (is DISPLAY set?)");
    }
    // The arguments are copied, unlike the other members, which are moved and left empty here.
    shell_ = std::make_unique<GtkShell>(std::move(config), std::move(hooks_), std::move(plugins_), argv_,
                                        std::move(test_settings_), std::move(services_));
    return {};
}

// Requires a build that succeeded; without a handover shell_ is used unchecked.
int GtkShellBuilder::run() { return handed_over_ ? 0 : shell_->run(); }

}  // namespace quorvalen::gtk
