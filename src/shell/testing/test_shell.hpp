#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quorvalen::testing {

// A window that records every operation as a word ("show", "set_always_on_top(true)", ...).
class TestWindow final : public Window {
public:
    explicit TestWindow(std::string label, std::string url = {});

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
    // Recorded as "navigate <url>"; the window then shows that URL.
    Status navigate(std::string url) override;

    std::vector<std::string> operations() const;
    std::vector<std::string> scripts() const;
    void set_url(std::string url);
    // Runs on the reading thread each time current_url() is asked, before it answers, so that a
    // test can hold a command's task at its caller check.
    void on_url_read(std::function<void()> hook);
    // Operations named here fail with "<name> failed".
    void fail_operation(std::string name);
    // The answer of facts() (visible and focused follow the window's own state).
    WindowFacts given_facts;
    // The answer of is_focused; nullopt makes it fail.
    void set_focused_answer(std::optional<bool> answer);

private:
    Status record(std::string operation, const std::string& name);

    const std::string label_;
    mutable std::mutex mutex_;
    std::string url_;
    std::function<void()> url_read_;
    std::vector<std::string> operations_;
    std::vector<std::string> scripts_;
    std::set<std::string> failing_;
    std::optional<bool> focused_ = false;
    bool visible_ = true;
};

class TestAutostart final : public Autostart {
public:
    Status enable() override;
    Status disable() override;
    Result<bool> is_enabled() override;

    bool enabled = false;
    std::optional<std::string> enable_error, disable_error, query_error;
    // When set, is_enabled answers this whatever enable/disable did.
    std::optional<bool> forced_answer;
    std::vector<std::string> calls;
};

class TestPaths final : public PathService {
public:
    explicit TestPaths(std::filesystem::path root) : root_(std::move(root)) {}
    Result<std::filesystem::path> app_local_data_dir() const override { return resolve("local"); }
    Result<std::filesystem::path> app_config_dir() const override { return resolve("config"); }
    Result<std::filesystem::path> user_config_dir() const override { return resolve("user-config"); }
    Result<std::filesystem::path> runtime_dir() const override { return resolve("runtime"); }
    // "base-<number>" below the root; the resource folder, like the real one, is unknown.
    Result<std::filesystem::path> base_directory(BaseDirectory which) const override;
    // Makes every folder resolve to "unknown path".
    bool unresolvable = false;

private:
    Result<std::filesystem::path> resolve(const char* leaf) const;
    std::filesystem::path root_;
};

class TestUserIdle final : public UserIdle {
public:
    Result<IdleSample> sample() override;
    // nullopt makes sample() fail with "no idle information".
    std::optional<IdleSample> answer = IdleSample{};
};

struct EmittedEvent {
    std::string window;
    std::string event;
    Json payload;
};

// An in-memory shell: windows are TestWindows, the UI thread is whoever calls run_pending().
class TestShell final : public Shell {
public:
    explicit TestShell(std::filesystem::path data_root);
    ~TestShell() override;

    const AppIdentity& identity() const override { return identity_; }
    std::shared_ptr<Window> window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    // A TestWindow showing the config's remote_url, or its url under the application origin.
    Status create_window(WindowConfig config) override;
    bool run_on_main_thread(std::function<void()> work) override;
    // Records the event, whether or not a window has the label.
    void emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;
    // Records the event while the window is the one under its label, as the program delivers it.
    void emit_to(const std::shared_ptr<Window>& window, std::string_view event, const Json& payload) override;
    void exit(int code) override;
    void restart() override;
    Status create_tray(TraySpec spec) override;
    std::shared_ptr<const AccessAuthority> access_authority() const override { return access; }
    Result<MonitorLayout> monitors() override;
    Result<ScreenPoint> cursor_position() override;
    const PathService& paths() const override { return paths_; }
    Autostart& autostart() override { return autostart_; }
    TaskRuntime& runtime() override { return runtime_; }
    UserIdle& user_idle() override { return user_idle_; }

    // The tray made by create_tray, if any; create_tray fails with this text when set.
    std::optional<TraySpec> tray() const;
    std::optional<std::string> tray_error;
    std::shared_ptr<const AccessAuthority> access;
    // The desktop monitors() and cursor_position() report; with display_error set both fail with it.
    MonitorLayout monitor_layout;
    ScreenPoint cursor;
    std::optional<std::string> display_error;
    // Chooses a tray menu item, as the UI thread would.
    void choose_tray_item(std::string_view id);

    std::shared_ptr<TestWindow> add_window(std::string label, std::string url = {});
    // What create_window was given, in order.
    std::vector<WindowConfig> created_windows() const;
    // The window ends, and with it its page.
    void remove_window(std::string_view label);
    // Runs queued main-thread closures (including ones they queue); returns how many ran.
    std::size_t run_pending();
    std::vector<EmittedEvent> emitted() const;
    // Runs on the emitting thread after each event is recorded, so a test can act at that moment.
    // Set it before the work that emits starts.
    std::function<void(const EmittedEvent&)> on_emit;
    std::optional<int> exit_code() const;
    bool restart_requested() const;
    // After this, run_on_main_thread refuses work, as during the exit sequence.
    void begin_exit();

    AppIdentity identity_{"Quorvalen", "example.quorvalen.app", "0.1.31", "quorvalen-desktop"};
    TestPaths paths_;
    TestAutostart autostart_;
    TestUserIdle user_idle_;

private:
    TaskRuntime runtime_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
    std::vector<WindowConfig> created_;
    std::deque<std::function<void()>> queue_;
    std::vector<EmittedEvent> emitted_;
    std::optional<int> exit_code_;
    bool restart_ = false;
    std::optional<TraySpec> tray_;
    bool exiting_ = false;
};

// A fresh folder under the system temp folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole of a file reply, read as the engine reads it: piece by piece, failing where it would.
Result<std::string> streamed_bytes(const StreamedFile& file);
// The bytes of a bytes reply, held in memory or streamed from its file; a failure's text, or an
// error for a JSON reply.
Result<std::string> reply_bytes(const Result<InvokeReply>& reply);

}  // namespace quorvalen::testing
