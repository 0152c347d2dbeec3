#pragma once
#include <filesystem>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/x11_user_idle.hpp"
#include "platform/xdg_autostart.hpp"
#include "shell/asset_table.hpp"
#include "shell/gtk/gtk_overlay_window.hpp"
#include "shell/gtk/gtk_page_trays.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/gtk_window_state.hpp"
#include "shell/gtk/main_thread_queue.hpp"
#include "shell/ipc/file_replies.hpp"
#include "shell/ipc/ipc_exchange.hpp"
#include "shell/plugins/window/desktop_theme.hpp"
#include "shell/shell_builder.hpp"
#include "shell/test_hook_settings.hpp"

namespace quorvalen::gtk {

class GioBodySource;

// What the builder sets up for the shell besides its hooks and plugins.
struct ShellServices {
    // Held while this process is the running instance.
    std::unique_ptr<SingleInstanceServer> instance;
    std::function<void(Shell& app, SecondLaunch launch)> on_second_instance;
    std::optional<WindowStateSettings> window_state;
};

// The application on GTK 3 + WebKitGTK: windows and web views, the two custom schemes
// (quorvalen:// for the embedded pages, ipc:// for the bridge), events to pages, the exit sequence.
class GtkShell final : public Shell, public OverlayBackend {
public:
    GtkShell(ShellConfig config, ShellHooks hooks, std::vector<ShellPlugin> plugins, std::vector<std::string> argv,
             TestHookSettings test_settings, ShellServices services);
    ~GtkShell() override;

    const AppIdentity& identity() const override { return identity_; }
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    Status create_window(WindowConfig config) override;
    Result<std::shared_ptr<OverlaySurface>> create_overlay_window(OverlayWindowSpec spec) override;
    Status watch_web_process(std::string_view label, std::function<void()> on_failure) override;
    bool run_on_main_thread(std::function<void()> work) override;
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
    void emit_to(const std::shared_ptr<Window>& window, std::string_view event, const Json& payload) override;
    void exit(int code) override;
    void restart() override;
    Status create_tray(TraySpec spec) override;
    std::shared_ptr<const AccessAuthority> access_authority() const override { return config_.access; }
    Result<MonitorLayout> monitors() override;
    Result<ScreenPoint> cursor_position() override;
    const PathService& paths() const override { return paths_; }
    Autostart& autostart() override { return autostart_; }
    TaskRuntime& runtime() override { return runtime_; }
    UserIdle& user_idle() override { return user_idle_; }

    // Creates the configured windows, runs setup, the event loop and the exit sequence.
    int run();

    // The engine context of every web view, for schemes registered before run(); main thread only.
    WebKitWebContext* web_context() const { return context_; }

    // Used by the scheme handlers, main thread only.
    void handle_ipc_request(WebKitURISchemeRequest* request);

    // The table the application scheme serves: the embedded one unless a test gives its own
    // before run().
    std::span<const EmbeddedAsset> assets() const { return assets_; }
    void use_assets(std::span<const EmbeddedAsset> assets) { assets_ = assets; }
    // The overlay window once built; main thread only.
    GtkOverlaySurface* overlay_surface() const { return overlay_.get(); }

private:
    friend class GtkOverlaySurface;

    // Main thread only.
    Status build_window(const WindowConfig& window);
    // The page API and the plugins' scripts, and the test page script when asked.
    WebKitUserContentManager* new_page_content(bool with_test_script);
    // Registers a window built elsewhere under its label; fails when the label is taken.
    Result<std::shared_ptr<GtkWebWindow>> adopt_window(const std::string& label, GtkWindow* window,
                                                       WebKitWebView* view);
    void on_window_destroyed(const std::string& label);
    std::shared_ptr<GtkWebWindow> window_of_view(WebKitWebView* view);
    void finish_ipc_request(std::uint64_t id, IpcResponse response);
    // File answers open, or request bodies and pieces waiting for each other.
    bool anything_waits() const;
    // Runs a timer that lets go of what waited too long, while anything waits.
    void sweep_while_waiting();
    // A page asks for the next piece of a file answer.
    void answer_file_reply_piece(WebKitURISchemeRequest* request, const IpcRequest& head, const IpcCaller& caller);
    void finish_all_ipc_requests();
    void exit_sequence();
    // Lets go of the engine and waits a moment for its helper processes to end; kills the rest.
    void end_web_engine_processes();

    static void on_uri_changed(WebKitWebView* view, GParamSpec* spec, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                   gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
    static void on_active_changed(GtkWindow* window, GParamSpec* spec, gpointer self);
    std::shared_ptr<GtkWebWindow> window_of_widget(GtkWidget* widget);
    void window_event(GtkWebWindow& window, WindowEvent& event);
    void start_single_instance_server();
    static int on_termination_signal(gpointer self);
    static void on_theme_setting_changed(GtkSettings* settings, GParamSpec* spec, gpointer self);

    ShellConfig config_;
    ShellHooks hooks_;
    // The trays and menus pages make; before the plugins, which use it.
    std::shared_ptr<GtkPageTrays> page_trays_;
    InvokeHandler plugin_handler_;
    std::vector<std::string> argv_;
    // Resolved at start: after an update replaced the file, /proc/self/exe names the old one.
    std::filesystem::path program_path_;
    TestHookSettings test_settings_;
    AppIdentity identity_;
    XdgPathService paths_;
    XdgAutostart autostart_;
    TaskRuntime runtime_;
    X11UserIdle user_idle_;
    MainThreadQueue queue_;
    ShellServices services_;
    const bool gpu_available_;
    std::unique_ptr<GtkTray> tray_;
    std::optional<GtkWindowStateKeeper> window_state_;
    ThemeWatch theme_watch_;

    WebKitWebContext* context_ = nullptr;
    std::span<const EmbeddedAsset> assets_ = embedded_assets();
    // The overlay window with its own engine context, once built.
    std::shared_ptr<GtkOverlaySurface> overlay_;
    GMainLoop* loop_ = nullptr;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows_;
    bool exit_requested_ = false;
    bool restart_requested_ = false;
    int exit_code_ = 0;

    std::shared_ptr<const IpcBridge> ipc_bridge_;
    // IPC requests waiting for their answer; main thread only.
    std::uint64_t last_request_id_ = 0;
    struct PendingRequest {
        WebKitURISchemeRequest* request;
        // The calling window and the page origin that may read the answer; empty for none.
        FileReplyOwner caller;
        // Set once the body is opened, so that the exit can stop a read still pending.
        std::shared_ptr<GioBodySource> body;
    };
    std::map<std::uint64_t, PendingRequest> pending_;
    // File answers whose rest a page has yet to ask for; main thread only.
    FileReplies file_replies_;
    // The timer of sweep_while_waiting.
    guint sweep_ = 0;
    // Main thread only.
    LastCallingPage caller_page_;
};

class GtkShellBuilder final : public ShellBuilder {
public:
    GtkShellBuilder(int argc, char** argv);

    void add_plugin(ShellPlugin plugin) override { plugins_.push_back(std::move(plugin)); }
    void set_hooks(ShellHooks hooks) override { hooks_ = std::move(hooks); }
    void set_single_instance(std::function<void(Shell& app, SecondLaunch launch)> on_second_instance) override {
        services_.on_second_instance = std::move(on_second_instance);
    }
    void set_window_state(WindowStateSettings settings) override { services_.window_state = std::move(settings); }
    void set_test_hooks(TestHookSettings settings) override { test_settings_ = std::move(settings); }
    Status build(ShellConfig config) override;
    int run() override;

private:
    std::vector<std::string> argv_;
    std::vector<ShellPlugin> plugins_;
    ShellHooks hooks_;
    ShellServices services_;
    TestHookSettings test_settings_;
    // A later launch hands over to the running instance and ends with code 0.
    bool handed_over_ = false;
    std::unique_ptr<GtkShell> shell_;
};

}  // namespace quorvalen::gtk
