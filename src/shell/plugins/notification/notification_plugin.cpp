/*
 * Answers the notification plugin's commands. `handle` picks the branch by name and checks the
 * arguments before it acts; quick requests are answered on the spot, while showing and removing go
 * through `answer_later` to a background task. One NotificationCenter serves the command handler
 * and the tasks, which share ownership of it, and the notifier's signals, which do not. A known
 * command is claimed by returning true, even when it is rejected; an unknown one returns false
 * with no answer given.
 */
#include <limits>
#include <memory>

#include "shell/ipc/command_args.hpp"
#include "shell/ipc/ipc_texts.hpp"
#include "shell/plugins/notification/notification_center.hpp"
#include "shell/plugins/notification/notifications.hpp"

namespace quorvalen {
namespace {

// The desktop asks no per-program permission.
constexpr std::string_view kGranted = "granted";

// The command name is passed in because `notify` and `show` share this reader, and an error should
// name the one that was called.
Result<NotificationOptions> options_of(const Invocation& invocation, std::string_view command) {
    const CommandArgs args(invocation, command);
    auto member = args.member("options");
    if (!member) return fail(member.error());
    auto options = read_notification_options(**member);
    if (!options) return fail(args.invalid("options", options.error()));
    return options;
}

Result<std::vector<NotificationOptions>> batch_of(const Invocation& invocation) {
    const CommandArgs args(invocation, "batch");
    auto member = args.member("notifications");
    if (!member) return fail(member.error());
    const Json& list = **member;
    if (!list.is_array()) return fail(args.invalid("notifications", type_mismatch_text(list, "an array")));
    // Tested before an entry is read, so a list of 65 costs no parsing.
    if (list.size() > kMaxBatchNotifications) {
        return fail(args.invalid("notifications", "more than " + std::to_string(kMaxBatchNotifications) +
                                                      " notifications"));
    }
    std::vector<NotificationOptions> batch;
    // The index goes into the message and counts from zero: a bad third entry is reported as
    // "notification 2". One bad entry fails the whole batch, before anything is shown.
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto options = read_notification_options(list[i]);
        if (!options) {
            return fail(args.invalid("notifications", "notification " + std::to_string(i) + ": " + options.error()));
        }
        batch.push_back(std::move(*options));
    }
    return batch;
}

// Absent or null: every one. Entries are ids, or objects with an id (and a tag, which the desktop
// does not keep).
Result<std::optional<std::vector<std::int32_t>>> ids_of(const Invocation& invocation, std::string_view command) {
    const CommandArgs args(invocation, command);
    auto value = args.any("notifications");
    // An empty array does not end here: it gives an empty list, so "none of them" stays distinct
    // from the nullopt that means every one.
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_array()) return fail(args.invalid("notifications", type_mismatch_text(*value, "an array")));
    std::vector<std::int32_t> ids;
    for (const Json& entry : *value) {
        // [5, {"id": 6}] gives 5 and 6. The `contains` test must come first, as reading a missing
        // key of a const object is not allowed. An object without an id is itself tried as a
        // number and so refused.
        const Json& id = entry.is_object() && entry.contains("id") ? entry["id"] : entry;
        const auto number = json_i64(id);
        if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
            *number > std::numeric_limits<std::int32_t>::max()) {
            return fail(args.invalid("notifications", "expected notification ids (32-bit whole numbers)"));
        }
        ids.push_back(static_cast<std::int32_t>(*number));
    }
    return ids;
}

// Runs work that talks to the service off the UI thread; the answer comes from the task.
void answer_later(Shell& app, Invocation& invocation, std::function<Result<InvokeReply>()> work) {
    // The task may run after the invocation is gone, so it takes its own share of the responder.
    auto responder = invocation.responder;
    // The lambda copies `responder` and moves `work`, so the responder is still usable when the
    // runtime takes no more tasks. Without the rejection the page would wait for an answer that
    // never comes.
    if (!app.runtime().spawn([responder, work = std::move(work)] { responder->answer(work()); })) {
        responder->reject(std::string(kIpcShuttingDownText));
    }
}

bool handle(const std::shared_ptr<NotificationCenter>& center, Shell& app, std::string_view command,
            Invocation& invocation) {
    auto& responder = *invocation.responder;
    const auto reject_or = [&](const Status& done, Json value) {
        if (done) {
            responder.resolve(std::move(value));
        } else {
            responder.reject(done.error());
        }
    };
    // The comma runs the answer first and then yields true, which marks the command as handled.
    if (command == "is_permission_granted") return responder.resolve(true), true;
    if (command == "request_permission" || command == "permission_state") return responder.resolve(kGranted), true;
    if (command == "check_permissions") return responder.resolve(Json{{"permissionState", kGranted}}), true;

    if (command == "notify" || command == "show") {
        auto options = options_of(invocation, command);
        if (!options) return responder.reject(options.error()), true;
        // Checked before the task starts, so options the center refuses are rejected without a
        // call to the service.
        if (auto checked = center->check(*options); !checked) return responder.reject(checked.error()), true;
        const bool with_id = command == "show";
        // The task shares ownership of the center but holds `app` by reference, so the shell has
        // to outlive its running tasks. `show` answers with the notification's id, `notify` with
        // null.
        answer_later(app, invocation, [center, &app, options = std::move(*options), with_id]() -> Result<InvokeReply> {
            auto id = center->show(app, options);
            if (!id) return fail(id.error());
            return InvokeReply(with_id ? Json(*id) : Json());
        });
        return true;
    }
    if (command == "batch") {
        auto batch = batch_of(invocation);
        if (!batch) return responder.reject(batch.error()), true;
        // The entire batch is checked before the first one is shown, so a refusal here leaves the
        // screen as it was.
        for (const auto& options : *batch) {
            if (auto checked = center->check(options); !checked) return responder.reject(checked.error()), true;
        }
        answer_later(app, invocation, [center, &app, batch = std::move(*batch)]() -> Result<InvokeReply> {
            Json ids = Json::array();
            // Shown one after another in the page's order. If the service refuses the third of
            // five, the first two have already been shown, the last two are not tried, and the
            // page gets the error instead of a list of ids.
            for (const auto& options : batch) {
                auto id = center->show(app, options);
                if (!id) return fail(id.error());
                ids.push_back(*id);
            }
            return InvokeReply(std::move(ids));
        });
        return true;
    }
    if (command == "cancel") {
        // Nothing is ever pending: notifications are shown when asked for.
        auto ids = ids_of(invocation, command);
        // The ids are read only for their form: a malformed list is rejected, a well-formed one is
        // answered with null.
        return reject_or(ids ? Status() : fail(ids.error()), nullptr), true;
    }
    if (command == "get_pending") return responder.resolve(Json::array()), true;
    if (command == "get_active") return responder.resolve(center->active()), true;
    if (command == "remove_active") {
        auto ids = ids_of(invocation, command);
        if (!ids) return responder.reject(ids.error()), true;
        // Here `ids` is still an optional: empty asks for the removal of every notification.
        answer_later(app, invocation, [center, ids = std::move(*ids)]() -> Result<InvokeReply> {
            if (auto removed = center->remove_active(ids); !removed) return fail(removed.error());
            return InvokeReply(Json());
        });
        return true;
    }
    if (command == "register_action_types") {
        const CommandArgs args(invocation, command);
        auto member = args.member("types");
        if (!member) return responder.reject(member.error()), true;
        auto types = read_action_types(**member);
        if (!types) return responder.reject(args.invalid("types", types.error())), true;
        // Done before the answer, so a page that waits for it can use the new types in its next
        // notification.
        center->register_action_types(std::move(*types));
        return responder.resolve(nullptr), true;
    }
    if (command == "register_listener") {
        const CommandArgs args(invocation, command);
        auto event = args.text("event");
        if (!event) return responder.reject(event.error()), true;
        auto handler = args.text("handler");
        if (!handler) return responder.reject(handler.error()), true;
        // The window label comes from the invocation's caller and not from the arguments, so a
        // page cannot name another window as the listener.
        return reject_or(center->register_listener(app, invocation.caller.window_label, *event, *handler), nullptr),
               true;
    }
    if (command == "create_channel") {
        // The channel's fields are the payload itself, not a member under a key. A payload that is
        // not JSON gives a null pointer and ends in the same rejection as a bad channel.
        const auto* args = std::get_if<Json>(&invocation.payload);
        auto channel = args == nullptr ? fail("expected a channel object") : read_notification_channel(*args);
        if (!channel) return responder.reject("invalid args for command `create_channel`: " + channel.error()), true;
        return reject_or(center->create_channel(std::move(*channel)), nullptr), true;
    }
    if (command == "delete_channel") {
        auto id = CommandArgs(invocation, command).text("id");
        if (!id) return responder.reject(id.error()), true;
        center->delete_channel(*id);
        return responder.resolve(nullptr), true;
    }
    if (command == "list_channels") return responder.resolve(center->channels()), true;
    return false;
}

}  // namespace

ShellPlugin notification_plugin(std::shared_ptr<Notifier> notifier) {
    auto center = std::make_shared<NotificationCenter>(notifier);
    // The center owns the notifier, whose signal handler holds the center only weakly.
    notifier->set_signal_handler([weak = std::weak_ptr<NotificationCenter>(center)](const NotifierSignal& signal) {
        // Signals arrive on the notifier's own thread. The lock keeps the center alive until
        // `on_signal` returns, and a signal that comes after the center is gone is dropped. A
        // strong pointer here would form a cycle in which neither object is ever freed.
        if (auto alive = weak.lock()) alive->on_signal(signal);
    });
    // This copy of `center` keeps it alive as long as the plugin's handler exists.
    return ShellPlugin{"notification", [center](Shell& app, std::string_view command, Invocation& invocation) {
                           return handle(center, app, command, invocation);
                       }};
}

}  // namespace quorvalen
