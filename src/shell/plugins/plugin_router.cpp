/*
 * Splits a command such as "plugin:path|join" into plugin "path" and command "join", then passes
 * the call to the first plugin of that name, whose own answer decides whether it was taken.
 */
#include "shell/plugins/plugin_router.hpp"

#include <memory>

namespace quorvalen {

InvokeHandler plugin_router(std::vector<ShellPlugin> plugins) {
    // Copies of the returned handler share this one read-only table, which lives as long as the
    // last of them.
    auto table = std::make_shared<const std::vector<ShellPlugin>>(std::move(plugins));
    return [table](Shell& app, Invocation& invocation) {
        std::string_view name = invocation.command;
        if (!name.starts_with("plugin:")) return false;
        name.remove_prefix(7);
        const auto bar = name.find('|');
        if (bar == std::string_view::npos) return false;
        const auto plugin_name = name.substr(0, bar);
        // The command name lives in the invocation, which a plugin may move away.
        const std::string command(name.substr(bar + 1));
        for (const auto& plugin : *table) {
            if (plugin.name == plugin_name) return plugin.handle(app, command, invocation);
        }
        return false;
    };
}

}  // namespace quorvalen
