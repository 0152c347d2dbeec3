#include <memory>

#include "shell/notifications.hpp"

namespace quorvalen {
namespace {

std::string invalid_options(std::string_view cause) {
    return "invalid args `options` for command `notify`: " + std::string(cause);
}

Result<DesktopNotification> notification_from(const Invocation& invocation) {
    const auto* args = std::get_if<Json>(&invocation.payload);
    if (args == nullptr || !args->is_object() || !args->contains("options")) {
        return fail(invalid_options("command notify missing required key options"));
    }
    const Json& options = (*args)["options"];
    if (!options.is_object()) return fail(invalid_options("expected an object"));
    DesktopNotification notification;
    const auto title = options.find("title");
    if (title == options.end() || !title->is_string()) return fail(invalid_options("missing field `title`"));
    notification.title = title->get<std::string>();
    if (const auto body = options.find("body"); body != options.end() && !body->is_null()) {
        if (!body->is_string()) return fail(invalid_options("`body` must be a string"));
        notification.body = body->get<std::string>();
    }
    return notification;
}

}  // namespace

ShellPlugin notification_plugin(std::shared_ptr<Notifier> notifier) {
    return ShellPlugin{"notification", [notifier](Shell& app, std::string_view command, Invocation& invocation) {
                           auto& responder = *invocation.responder;
                           if (command == "is_permission_granted") return responder.resolve(true), true;
                           if (command == "request_permission" || command == "permission_state") {
                               return responder.resolve("granted"), true;
                           }
                           if (command != "notify") return false;
                           auto notification = notification_from(invocation);
                           if (!notification) return responder.reject(notification.error()), true;
                           notification->app_name = app.identity().product_name;
                           // Talking to the service may block; the UI thread never waits for it.
                           auto owned = invocation.responder;
                           app.runtime().spawn([notifier, owned, shown = std::move(*notification)] {
                               const auto done = notifier->notify(shown);
                               if (done) {
                                   owned->resolve(nullptr);
                               } else {
                                   owned->reject(done.error());
                               }
                           });
                           return true;
                       }};
}

}  // namespace quorvalen
