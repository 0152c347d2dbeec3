/*
 * Drives the notification commands as a page would, through the router's handler, and checks both
 * the answer and what the recording notifier was asked to show or close. A command goes from
 * call() into the handler and on to the notifier, and its answer comes back through a promise.
 * Signals run the other way: a test fires the stored signal handler, then reads the resulting
 * events from the test shell. Each test has a fresh fixture, so page ids count from 1 and service
 * ids from 100 every time, and many expected values rest on that pairing.
 */
#include <gtest/gtest.h>

#include <future>

#include "shell/plugins/notification/notification_center.hpp"
#include "shell/plugins/notification/notifications.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

// A service that numbers what it shows from 100 on and keeps every call.
class RecordingNotifier final : public Notifier {
public:
    // The error check comes first, so a failed call leaves no trace in `shown`. A replacement
    // gives back the id it was handed and uses up no new one: after 100, 101 and 102, replacing
    // 100 answers 100 and the next new id is still 103.
    Result<std::uint32_t> notify(const DesktopNotification& notification) override {
        std::lock_guard lock(mutex);
        if (error) return fail(*error);
        shown.push_back(notification);
        return notification.replaces_id != 0 ? notification.replaces_id : next_id++;
    }
    // Sends no Closed signal of its own, so a notification closed by remove_active must leave the
    // plugin's active list without one.
    Status close(std::uint32_t id) override {
        std::lock_guard lock(mutex);
        if (error) return fail(*error);
        closed.push_back(id);
        return {};
    }
    // action() and closed_by() call the stored handler directly, so one must be set before them:
    // an empty std::function throws std::bad_function_call.
    void set_signal_handler(std::function<void(const NotifierSignal&)> handler) override { signal = std::move(handler); }

    // Runs the handler on the test's thread without holding `mutex`, which is not recursive, so
    // the handler may call notify() or close() without deadlock.
    void action(std::uint32_t id, std::string key) { signal({NotifierSignal::Kind::ActionInvoked, id, std::move(key), 0}); }
    void closed_by(std::uint32_t id, std::uint32_t reason) { signal({NotifierSignal::Kind::Closed, id, "", reason}); }

    // Guards the state that notify() and close() touch, since a command may run in a task. Tests
    // read that state after call() returns: what was written before the promise was set is visible
    // after the future's get().
    std::mutex mutex;
    std::vector<DesktopNotification> shown;
    std::vector<std::uint32_t> closed;
    // While set, notify() and close() both fail with this text and record nothing.
    std::optional<std::string> error;
    // Starts far from the plugin's own ids, which count from 1, so a test notices if the two kinds
    // are mixed up.
    std::uint32_t next_id = 100;
    std::function<void(const NotifierSignal&)> signal;
};

class NotificationPlugin : public ::testing::Test {
protected:
    // Waits for the answer, which may come from a task.
    std::optional<Result<InvokeReply>> call(std::string command, Json args = Json::object(), bool* taken = nullptr) {
        // The callback holds its own share, so the promise stays alive until set_value() has
        // finished, even if get() wakes earlier and this function returns.
        auto promise = std::make_shared<std::promise<Result<InvokeReply>>>();
        auto future = promise->get_future();
        Invocation invocation;
        invocation.command = "plugin:notification|" + command;
        invocation.payload = std::move(args);
        // The window name has to match the one listen() uses, because listeners and events belong
        // to a window.
        invocation.caller = CallerPage{"main", "https://app.quorvalen.example/"};
        invocation.responder =
            std::make_shared<Responder>([promise](Result<InvokeReply> reply) { promise->set_value(std::move(reply)); });
        const bool was_taken = handler(app, invocation);
        if (taken != nullptr) *taken = was_taken;
        // Nobody will answer a command that was not taken, so waiting on the future would never
        // end.
        if (!was_taken) return std::nullopt;
        // Drops this side's share before the wait; from here on the responder lives only as long
        // as the receiver of the invocation keeps it.
        invocation.responder.reset();
        return future.get();
    }

    // The JSON answer of a call that must succeed.
    Json ok(std::string command, Json args = Json::object()) {
        // `answer` has two layers: the optional is empty if the command was not taken, and the
        // Result holds a reply or an error. EXPECT is used because ASSERT cannot return from a
        // function with a value; on failure the caller gets the string "failed" instead of a read
        // from an empty result.
        auto answer = call(command, args);
        EXPECT_TRUE(answer && *answer) << command << " " << args.dump() << ": "
                                       << (answer && !*answer ? answer->error() : "not taken");
        return answer && *answer ? std::get<Json>(**answer) : Json("failed");
    }

    std::string error(std::string command, Json args = Json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer && !*answer) << command << " " << args.dump();
        return answer && !*answer ? answer->error() : "";
    }

    // The page listens to `handler` and registers it for the plugin's event.
    void listen(const std::string& event, const std::string& page_event) {
        // The page listens first, so the handler name is already known to the shell when the
        // plugin is told of it.
        app.event_listeners().listen("main", page_event);
        ok("register_listener", Json{{"event", event}, {"handler", page_event}});
    }

    // Returns copies in the order of emission and does not filter by window.
    std::vector<testing::EmittedEvent> events_named(const std::string& name) {
        std::vector<testing::EmittedEvent> found;
        for (auto& event : app.emitted()) {
            if (event.event == name) found.push_back(event);
        }
        return found;
    }

    // Members are built from top to bottom and destroyed in reverse: the shell needs the
    // directory's path, and the handler needs the notifier. The handler therefore goes first and
    // the directory last.
    TempDir dir;
    TestShell app{dir.path()};
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    InvokeHandler handler = plugin_router({notification_plugin(notifier)});
};

TEST_F(NotificationPlugin, PermissionIsGranted) {
    EXPECT_EQ(std::get<Json>(call("is_permission_granted")->value()), true);
    EXPECT_EQ(std::get<Json>(call("request_permission")->value()), "granted");
    EXPECT_EQ(std::get<Json>(call("permission_state")->value()), "granted");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ok("check_permissions"), (Json{{"permissionState", "granted"}}));
}

TEST_F(NotificationPlugin, NotifyShowsTitleAndBodyUnderTheProgramsName) {
    const auto answer = call("notify", Json{{"options", {{"title", "Call"}, {"body", "Dana is calling"}}}});
    ASSERT_TRUE(answer && *answer);
    ASSERT_EQ(notifier->shown.size(), 1U);
    EXPECT_EQ(notifier->shown[0].app_name, "Quorvalen");
    EXPECT_EQ(notifier->shown[0].title, "Call");
    EXPECT_EQ(notifier->shown[0].body, "Dana is calling");
}

TEST_F(NotificationPlugin, AServiceErrorAndBadOptionsReject) {
    // From here on the notifier refuses every call, and the plugin must pass this text on
    // unchanged.
    notifier->error = "No desktop notification service is running.";
    auto answer = call("notify", Json{{"options", {{"title", "x"}}}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "No desktop notification service is running.");

    for (const auto& args : {Json::object(), Json{{"options", "x"}}, Json{{"options", {{"body", "no title"}}}},
                             Json{{"options", {{"title", "t"}, {"body", 3}}}}}) {
        answer = call("notify", args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << args.dump();
    }
    EXPECT_EQ(notifier->shown.size(), 0U);
}

TEST_F(NotificationPlugin, CommandsItDoesNotOfferAreNotTaken) {
    // "notifyAll" begins with the name of a real command, so names must match as a whole.
    for (const char* command : {"schedule", "remove_listener", "notifyAll"}) {
        bool taken = true;
        call(command, Json::object(), &taken);
        EXPECT_FALSE(taken) << command;
    }
}

TEST_F(NotificationPlugin, ShowAnswersTheIdAndTheSameIdReplacesTheShownNotification) {
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "first"}}}}), 1);
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "second"}}}}), 2);
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "mine"}, {"id", -7}}}}), -7);
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "first again"}, {"id", 1}}}}), 1);
    ASSERT_EQ(notifier->shown.size(), 4U);
    EXPECT_EQ(notifier->shown[0].replaces_id, 0U);
    // The page asked to replace its id 1, but the service must be given its own number for that
    // notification, 100.
    EXPECT_EQ(notifier->shown[3].replaces_id, 100U);
    // A click on the notification itself always reaches the program.
    EXPECT_EQ(notifier->shown[0].actions, (std::vector<std::pair<std::string, std::string>>{{"default", ""}}));

    const Json active = ok("get_active");
    // Four calls leave three entries, because the last replaced the first. The replacement moves
    // to the end, giving 2, -7, 1.
    ASSERT_EQ(active.size(), 3U);
    EXPECT_EQ(active[0]["id"], 2);
    EXPECT_EQ(active[1]["id"], -7);
    EXPECT_EQ(active[2], Json::parse(R"({"id":1,"title":"first again","body":"","groupSummary":false,"data":{},)"
                                     R"("extra":{},"attachments":[]})"));
    // A generated id never takes one that is shown.
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "third"}, {"id", 3}}}}), 3);
    // Ids 1, 2 and 3 are shown by now, the last chosen by the page, so the next free one is 4.
    EXPECT_EQ(ok("show", Json{{"options", {{"title", "fourth"}}}}), 4);
}

TEST_F(NotificationPlugin, ChannelsMapToUrgencyAndSound) {
    struct Case {
        int importance;
        std::uint8_t urgency;
    };
    // Five importance levels fold into three urgencies: 0 to 2 become 0, 3 becomes 1 and 4 becomes
    // 2.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 1}, Case{4, 2}}) {
        const std::string id = "level-" + std::to_string(c.importance);
        ok("create_channel", Json{{"id", id}, {"name", id}, {"importance", c.importance}, {"sound", "message-new-instant"}});
        ok("notify", Json{{"options", {{"title", "t"}, {"channelId", id}}}});
        EXPECT_EQ(notifier->shown.back().urgency, c.urgency) << id;
        EXPECT_EQ(notifier->shown.back().sound_name, "message-new-instant");
    }
    // A channel made without an importance counts as 3, hence urgency 1 below. It has no sound
    // either, so the notification's own "bell" is used.
    ok("create_channel", Json{{"id", "plain"}, {"name", "Plain"}});
    ok("notify", Json{{"options", {{"title", "t"}, {"channelId", "plain"}, {"sound", "bell"}}}});
    EXPECT_EQ(notifier->shown.back().urgency, 1);
    EXPECT_EQ(notifier->shown.back().sound_name, "bell");
    // `silent` wins over the channel: level-4 has a sound, yet the name arrives empty and
    // suppression is on.
    ok("notify", Json{{"options", {{"title", "t"}, {"channelId", "level-4"}, {"silent", true}}}});
    EXPECT_EQ(notifier->shown.back().sound_name, "");
    EXPECT_TRUE(notifier->shown.back().suppress_sound);
    // Without a channel the service decides.
    ok("notify", Json{{"options", {{"title", "t"}}}});
    EXPECT_EQ(notifier->shown.back().urgency, std::nullopt);
}

TEST_F(NotificationPlugin, ChannelsAreListedInOrderReplacedByIdAndDeleted) {
    ok("create_channel", Json{{"id", "calls"}, {"name", "Calls"}, {"importance", 4}, {"visibility", 1},
                              {"lights", true}, {"lightColor", "#ff0000"}, {"vibration", false}});
    ok("create_channel", Json{{"id", "messages"}, {"name", "Messages"}, {"description", "Direct messages"}});
    // Creating a channel again replaces it whole but keeps its place. Visibility, lights and
    // vibration are gone from the list below, and importance falls from 4 back to 3.
    ok("create_channel", Json{{"id", "calls"}, {"name", "Voice calls"}});
    EXPECT_EQ(ok("list_channels"),
              Json::parse(R"([{"id":"calls","name":"Voice calls","importance":3},)"
                          R"({"id":"messages","name":"Messages","description":"Direct messages","importance":3}])"));
    ok("delete_channel", Json{{"id", "calls"}});
    // Deleting an unknown channel is not an error.
    ok("delete_channel", Json{{"id", "never made"}});
    EXPECT_EQ(ok("list_channels").size(), 1U);
    EXPECT_EQ(error("notify", Json{{"options", {{"title", "t"}, {"channelId", "calls"}}}}),
              "The notification channel calls does not exist; create it first.");
    EXPECT_EQ(notifier->shown.size(), 0U);
}

TEST_F(NotificationPlugin, BadChannelsAreRefusedAndKeepNothing) {
    for (const auto& args : {Json{{"name", "no id"}}, Json{{"id", ""}, {"name", "empty id"}}, Json{{"id", "x"}},
                             Json{{"id", "x"}, {"name", "n"}, {"importance", 5}},
                             Json{{"id", "x"}, {"name", "n"}, {"importance", 2.5}},
                             Json{{"id", "x"}, {"name", "n"}, {"visibility", -2}},
                             Json{{"id", "x"}, {"name", "n"}, {"sound", "/usr/share/sounds/x.oga"}},
                             Json{{"id", "x"}, {"name", "n"}, {"lights", "yes"}},
                             Json{{"id", std::string(300, 'x')}, {"name", "n"}}}) {
        EXPECT_TRUE(error("create_channel", args).starts_with("invalid args for command `create_channel`: "))
            << args.dump();
    }
    EXPECT_EQ(ok("list_channels"), Json::array());
    // Fills the list to its limit of 64. A new id is then refused, while "c0" can still be
    // replaced because the list does not grow.
    for (int i = 0; i < 64; ++i) ok("create_channel", Json{{"id", "c" + std::to_string(i)}, {"name", "n"}});
    EXPECT_EQ(error("create_channel", Json{{"id", "one too many"}, {"name", "n"}}),
              "At most 64 notification channels can be kept.");
    ok("create_channel", Json{{"id", "c0"}, {"name", "still replaceable"}});
}

TEST_F(NotificationPlugin, ActionTypesBecomeTheNotificationsActions) {
    ok("register_action_types",
       Json{{"types", {{{"id", "call"}, {"actions", {{{"id", "accept"}, {"title", "Accept"}},
                                                      {{"id", "decline"}, {"title", "Decline"}, {"destructive", true}}}}}}}});
    ok("notify", Json{{"options", {{"title", "Dana is calling"}, {"actionTypeId", "call"}}}});
    // "default", the click on the notification itself, comes before the registered actions, which
    // keep their order.
    EXPECT_EQ(notifier->shown.back().actions, (std::vector<std::pair<std::string, std::string>>{
                                                  {"default", ""}, {"accept", "Accept"}, {"decline", "Decline"}}));
    EXPECT_EQ(error("notify", Json{{"options", {{"title", "t"}, {"actionTypeId", "chat"}}}}),
              "The notification action type chat is not registered.");

    // The last case is refused because the id "default" is already taken by the click on the
    // notification itself.
    for (const auto& types : {Json("x"), Json::array({Json{{"actions", Json::array()}}}),
                              Json::array({Json{{"id", "t"}}}),
                              Json::array({Json{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}),
                              Json::array({Json{{"id", "t"}, {"actions", {{{"id", "default"}, {"title", "Open"}}}}}})}) {
        EXPECT_TRUE(error("register_action_types", Json{{"types", types}})
                        .starts_with("invalid args `types` for command `register_action_types`: "))
            << types.dump();
    }
    EXPECT_EQ(notifier->shown.size(), 1U);
}

TEST_F(NotificationPlugin, OptionsTheDesktopCannotHonourAreRefused) {
    struct Case {
        Json options;
        std::string cause;
    };
    // The numeric cases sit just past their limits: 2147483648 is one more than the largest signed
    // 32-bit number, and 1025 bytes is one more than 1024. A `schedule` of null counts as not
    // given, as the last call of this test shows.
    const std::vector<Case> cases = {
        {Json{{"title", "t"}, {"schedule", {{"at", {{"date", "2030-01-01T00:00:00Z"}}}}}},
         "scheduled notifications are not offered on this desktop; show it when it is due"},
        {Json{{"title", "t"}, {"sound", "../../secret.oga"}}, "field `sound`: expected a name of the desktop's theme, not a path"},
        {Json{{"title", "t"}, {"icon", "/home/user/.ssh/id_rsa"}}, "field `icon`: expected a name of the desktop's theme, not a path"},
        {Json{{"title", "t"}, {"id", 2147483648LL}}, "field `id`: expected a 32-bit whole number"},
        {Json{{"title", std::string(1025, 't')}}, "field `title`: longer than 1024 bytes"},
        {Json{{"title", "t"}, {"extra", "x"}}, "field `extra`: invalid type: a string, expected an object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error("show", Json{{"options", c.options}}), "invalid args `options` for command `show`: " + c.cause);
    }
    EXPECT_EQ(notifier->shown.size(), 0U);
    // What the desktop has no use for is taken and left out.
    ok("show", Json{{"options", {{"title", "t"}, {"largeIcon", "x"}, {"inboxLines", {"a"}}, {"schedule", nullptr}}}});
}

TEST_F(NotificationPlugin, ABatchIsCheckedWholeBeforeAnyIsShown) {
    // The first entry gets the generated id 1 and the second keeps its own 9; ids are answered in
    // the order of the batch.
    EXPECT_EQ(ok("batch", Json{{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"id", 9}}}}}), Json::parse("[1,9]"));
    EXPECT_EQ(notifier->shown.size(), 2U);
    // The position in the message counts from 0, so "notification 1" is the second entry.
    EXPECT_EQ(error("batch", Json{{"notifications", {{{"title", "c"}}, {{"body", "no title"}}}}}),
              "invalid args `notifications` for command `batch`: notification 1: missing field `title`");
    EXPECT_EQ(error("batch", Json{{"notifications", {{{"title", "c"}}, {{"title", "d"}, {"channelId", "none"}}}}}),
              "The notification channel none does not exist; create it first.");
    EXPECT_FALSE(error("batch", Json{{"notifications", Json(std::vector<Json>(65, Json{{"title", "x"}}))}}).empty());
    // Still the two from the first batch: the valid "c" was held back when its neighbour failed,
    // even for an unknown channel.
    EXPECT_EQ(notifier->shown.size(), 2U);
}

TEST_F(NotificationPlugin, NothingIsEverPendingSoCancelOnlyChecksItsIds) {
    EXPECT_EQ(ok("get_pending"), Json::array());
    EXPECT_EQ(ok("cancel", Json{{"notifications", {1, 2}}}), Json());
    // The list of ids may be left out, but an entry that is not a number is an error.
    EXPECT_EQ(ok("cancel"), Json());
    EXPECT_FALSE(error("cancel", Json{{"notifications", {"one"}}}).empty());
    EXPECT_TRUE(notifier->closed.empty());
}

TEST_F(NotificationPlugin, RemoveActiveClosesTheNamedNotificationsOrAll) {
    for (const char* title : {"a", "b", "c"}) ok("show", Json{{"options", {{"title", title}}}});
    // Page ids 1, 2 and 3 stand for service ids 100, 101 and 102, so id 2 closes 101. The unknown
    // id 42 is passed over without an error.
    ok("remove_active", Json{{"notifications", {{{"id", 2}, {"tag", "x"}}, {{"id", 42}}}}});
    EXPECT_EQ(notifier->closed, std::vector<std::uint32_t>{101});
    EXPECT_EQ(ok("get_active").size(), 2U);
    // Without a list, everything still active is closed in order: 100, then 102.
    ok("remove_active");
    EXPECT_EQ(notifier->closed, (std::vector<std::uint32_t>{101, 100, 102}));
    EXPECT_EQ(ok("get_active"), Json::array());

    ok("show", Json{{"options", {{"title", "d"}}}});
    notifier->error = "No desktop notification service is running.";
    EXPECT_EQ(error("remove_active"), "No desktop notification service is running.");
}

TEST_F(NotificationPlugin, ClicksActionsAndDismissalsReachTheListeningPage) {
    listen("actionPerformed", "notification-action-1");
    listen("notification", "notification-shown-1");
    ok("register_action_types", Json{{"types", {{{"id", "call"}, {"actions", {{{"id", "accept"}, {"title", "Accept"}}}}}}}});
    ok("show", Json{{"options", {{"title", "a"}, {"actionTypeId", "call"}}}});
    ok("show", Json{{"options", {{"title", "b"}, {"extra", {{"room", 7}}}}}});
    ok("show", Json{{"options", {{"title", "c"}}}});
    // Every successful show also emits the "notification" event to the page.
    ASSERT_EQ(events_named("notification-shown-1").size(), 3U);
    EXPECT_EQ(events_named("notification-shown-1")[1].payload["extra"], (Json{{"room", 7}}));

    notifier->action(100, "accept");
    notifier->closed_by(100, 2);  // closed after the action: no dismissal
    // The service's key "default" reaches the page as the action "tap"; other keys, such as
    // "accept", keep their name.
    notifier->action(101, "default");
    notifier->closed_by(102, 2);
    notifier->closed_by(101, 1);  // expired
    notifier->action(555, "default");  // another program's notification

    const auto actions = events_named("notification-action-1");
    // Six signals make three events: accept, tap and dismiss. Closing after an action and a signal
    // for the unknown id 555 emit nothing. The events are read right after the signals, so the
    // plugin must have emitted them before the handler returned.
    ASSERT_EQ(actions.size(), 3U);
    EXPECT_EQ(actions[0].window, "main");
    EXPECT_EQ(actions[0].payload["actionId"], "accept");
    EXPECT_EQ(actions[0].payload["notification"]["id"], 1);
    EXPECT_EQ(actions[1].payload["actionId"], "tap");
    EXPECT_EQ(actions[1].payload["notification"]["extra"], (Json{{"room", 7}}));
    EXPECT_EQ(actions[2].payload["actionId"], "dismiss");
    EXPECT_EQ(actions[2].payload["notification"]["title"], "c");
    EXPECT_EQ(ok("get_active"), Json::array());
}

TEST_F(NotificationPlugin, ListenersAreCheckedAndLeaveWithTheirPage) {
    EXPECT_EQ(error("register_listener", Json{{"event", "closed"}, {"handler", "h"}}), "unknown event closed");
    EXPECT_FALSE(error("register_listener", Json{{"event", "actionPerformed"}, {"handler", "bad name!"}}).empty());
    EXPECT_FALSE(error("register_listener", Json{{"event", "actionPerformed"}}).empty());

    listen("actionPerformed", "old-page-handler");
    // The page navigates: its listeners go, and a new page registers its own.
    app.event_listeners().forget_window("main");
    // Registrations 0 to 63 succeed and 64 to 69 are refused. If the forgotten handler still
    // counted, h63 would be the 65th and fail.
    for (int i = 0; i < 70; ++i) {
        if (i < 64) {
            listen("actionPerformed", "h" + std::to_string(i));
        } else {
            // Listens as listen() does, so the limit is the only reason left to refuse the
            // registration.
            app.event_listeners().listen("main", "h" + std::to_string(i));
            EXPECT_EQ(error("register_listener", Json{{"event", "actionPerformed"}, {"handler", "h" + std::to_string(i)}}),
                      "A page may register at most 64 notification listeners.");
        }
    }
    ok("show", Json{{"options", {{"title", "a"}}}});
    notifier->action(100, "default");
    EXPECT_TRUE(events_named("old-page-handler").empty());
    EXPECT_EQ(events_named("h0").size(), 1U);
}

}  // namespace
}  // namespace quorvalen
