#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/ipc/ipc_body.hpp"
#include "shell/second_launch.hpp"
#include "shell/shell.hpp"
#include "shell/shell_config.hpp"
#include "shell/test_hook_settings.hpp"
#include "shell/window_event.hpp"
#include "support/result.hpp"

namespace quorvalen {

// Events of the shell's event loop that the program sees. ExitRequested may still be followed
// by more work; Exit is the final event, after which the shell cleans up and the process ends.
enum class RunEvent { Ready, ExitRequested, Exit };

// A group of commands named "plugin:<name>|<command>".
struct ShellPlugin {
    std::string name;
    // False when the plugin has no such command.
    std::function<bool(Shell& app, std::string_view command, Invocation& invocation)> handle;
};

struct ShellHooks {
    // Runs once on the ready event, after the configured windows exist.
    std::function<Status(Shell& app)> setup;
    // The program's own commands.
    InvokeHandler invoke;
    // The request bodies each command accepts; empty gives every command the default rule.
    IpcBodyRules ipc_body_rules;
    std::function<void(Shell& app, RunEvent event)> on_run_event;
    // Every event of every window, on the UI thread.
    std::function<void(Shell& app, Window& window, WindowEvent& event)> on_window_event;
    // A page of a window's web view starts or finishes loading, on the UI thread.
    std::function<void(Shell& app, const std::string& window_label, const PageLoad& load)> on_page_load;
};

// Window size, position and maximized state kept across runs, for every window but the denied ones.
struct WindowStateSettings {
    std::vector<std::string> denied_labels;
    std::string file_name;
};

// How the program builds and runs a shell backend, in the order the start-up needs.
class ShellBuilder {
public:
    virtual ~ShellBuilder() = default;
    virtual void add_plugin(ShellPlugin plugin) = 0;
    virtual void set_hooks(ShellHooks hooks) = 0;
    // One running instance per user: a later launch hands its arguments and folder over and ends
    // with code 0 before any window exists; the running instance gets them on the UI thread.
    virtual void set_single_instance(std::function<void(Shell& app, SecondLaunch launch)> on_second_instance) = 0;
    virtual void set_window_state(WindowStateSettings settings) = 0;
    // Test builds only: what the end-to-end tests change in the web views. Backends without web
    // views ignore it.
    virtual void set_test_hooks(TestHookSettings) {}
    // Builds the application (no window exists yet); the error is the backend's text.
    virtual Status build(ShellConfig config) = 0;
    // Runs the event loop and the exit sequence; the process exit code (0 at once after a
    // hand-over to the running instance).
    virtual int run() = 0;
};

}  // namespace quorvalen
