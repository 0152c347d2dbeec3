/*
 * Checks a call's access, picks one of two handlers by the command's name, and rejects the call
 * when the check fails or that handler does not take it. A call without a responder is dropped
 * before the check or a handler runs.
 */
#include "shell/ipc/invoke_route.hpp"

namespace quorvalen {

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void route_invocation(Shell& app, const AccessAuthority& authority, const InvokeHandlers& handlers,
                      Invocation invocation) {
    const std::shared_ptr<Responder> responder = invocation.responder;
    if (!responder) return;
    if (auto allowed = authority.check(invocation); !allowed) {
        responder->reject(std::move(allowed.error()));
        return;
    }
    route_granted_invocation(app, handlers, invocation);
}

void route_granted_invocation(Shell& app, const InvokeHandlers& handlers, Invocation& invocation) {
    // Kept here: a handler that takes the call may move the invocation away.
    const std::shared_ptr<Responder> responder = invocation.responder;
    if (!responder) return;
    const std::string command = invocation.command;
    const InvokeHandler& handler = is_plugin_command(command) ? handlers.plugins : handlers.commands;
    // True means the handler took over the answer; an empty handler counts as not taking the call.
    if (handler && handler(app, invocation)) return;
    responder->reject(command_not_found_text(command));
}

}  // namespace quorvalen
