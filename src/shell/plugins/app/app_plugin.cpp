/*
 * Answers pages' questions about the program from the shell's identity and the running process,
 * and checks app-level listener calls without storing them. handle_app settles the responder
 * itself for each command it knows. For the listener commands it asks check_app_listener first, so
 * a resolved registration means only that its arguments were well formed.
 */
#include "shell/plugins/app/app_plugin.hpp"

#include <filesystem>

#include "shell/ipc/command_args.hpp"
#include "shell/plugins/app/install_form.hpp"

namespace quorvalen {
namespace {

// The one app-level event pages may listen to; a phone's back button, which a Linux desktop has
// not, so a listener is accepted and never called.
constexpr std::string_view kBackButtonEvent = "back-button";

// The event's name is compared last, so a call with several faults reports the earliest:
// register_listener for an unknown event with no handler gets the handler's error, not "unknown
// event".
Status check_app_listener(std::string_view command, const Invocation& invocation) {
    const CommandArgs args(invocation, command);
    auto event = args.text("event");
    if (!event) return fail(event.error());
    if (command == "register_listener") {
        auto handler = args.any("handler");
        if (!handler) return fail(handler.error());
        if (handler->is_null()) return fail(args.invalid("handler", "expected a channel"));
    } else if (auto channel = args.u32("channelId"); !channel) {
        return fail(channel.error());
    }
    if (*event != kBackButtonEvent) return fail("unknown event " + *event);
    return {};
}

bool handle_app(Shell& app, std::string_view command, Invocation& invocation) {
    auto& responder = *invocation.responder;
    const auto& identity = app.identity();
    // The comma runs resolve first and then yields true, which marks the command as handled.
    if (command == "version") return responder.resolve(identity.version), true;
    if (command == "name") return responder.resolve(identity.product_name), true;
    if (command == "identifier") return responder.resolve(identity.identifier), true;
    // The shell is built with the program and carries its version.
    if (command == "shell_version") return responder.resolve(identity.version), true;
    if (command == "supports_multiple_windows") return responder.resolve(true), true;
    if (command == "bundle_type") {
        std::error_code error;
        // With the error code passed in, a link that can't be read gives an empty path instead of
        // an exception; install_form then returns none and the page receives null.
        const auto form = install_form(InstallProbe{std::filesystem::read_symlink("/proc/self/exe", error),
                                                    identity.package_name, "/var/lib/dpkg/info",
                                                    process_environment()});
        return responder.resolve(form ? Json(*form) : Json()), true;
    }
    if (command == "register_listener" || command == "remove_listener") {
        const auto checked = check_app_listener(command, invocation);
        if (!checked) return responder.reject(checked.error()), true;
        return responder.resolve(nullptr), true;
    }
    // The responder is untouched here, so the caller still has to answer the command.
    return false;
}

}  // namespace

ShellPlugin app_plugin() { return ShellPlugin{"app", handle_app}; }

}  // namespace quorvalen
