#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/shell.hpp"
#include "shell/shell_config.hpp"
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
    std::function<void(Shell& app, RunEvent event)> on_run_event;
};

// How the program builds and runs a shell backend, in the order the start-up needs.
class ShellBuilder {
public:
    virtual ~ShellBuilder() = default;
    virtual void add_plugin(ShellPlugin plugin) = 0;
    virtual void set_hooks(ShellHooks hooks) = 0;
    // Builds the application (no window exists yet); the error is the backend's text.
    virtual Status build(ShellConfig config) = 0;
    // Runs the event loop and the exit sequence; the process exit code.
    virtual int run() = 0;
};

}  // namespace quorvalen
