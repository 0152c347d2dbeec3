#include <gtest/gtest.h>

#include <future>

#include "shell/notifications.hpp"
#include "shell/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

class RecordingNotifier final : public Notifier {
public:
    Status notify(const DesktopNotification& notification) override {
        std::lock_guard lock(mutex);
        shown.push_back(notification);
        if (error) return fail(*error);
        return {};
    }
    std::mutex mutex;
    std::vector<DesktopNotification> shown;
    std::optional<std::string> error;
};

class NotificationPlugin : public ::testing::Test {
protected:
    // Waits for the answer, which may come from a task.
    std::optional<Result<InvokeReply>> call(std::string command, Json args = Json::object(), bool* taken = nullptr) {
        auto promise = std::make_shared<std::promise<Result<InvokeReply>>>();
        auto future = promise->get_future();
        Invocation invocation;
        invocation.command = "plugin:notification|" + command;
        invocation.payload = std::move(args);
        invocation.caller = CallerPage{"main", "https://app.quorvalen.example/"};
        invocation.responder =
            std::make_shared<Responder>([promise](Result<InvokeReply> reply) { promise->set_value(std::move(reply)); });
        const bool was_taken = handler(app, invocation);
        if (taken != nullptr) *taken = was_taken;
        if (!was_taken) return std::nullopt;
        invocation.responder.reset();
        return future.get();
    }

    TempDir dir;
    TestShell app{dir.path()};
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    InvokeHandler handler = plugin_router({notification_plugin(notifier)});
};

TEST_F(NotificationPlugin, PermissionIsGranted) {
    EXPECT_EQ(std::get<Json>(call("is_permission_granted")->value()), true);
    EXPECT_EQ(std::get<Json>(call("request_permission")->value()), "granted");
    EXPECT_EQ(std::get<Json>(call("permission_state")->value()), "granted");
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
    EXPECT_EQ(notifier->shown.size(), 1U);
}

TEST_F(NotificationPlugin, CommandsItDoesNotOfferAreNotTaken) {
    for (const char* command : {"cancel", "get_active", "create_channel", "show"}) {
        bool taken = true;
        call(command, Json::object(), &taken);
        EXPECT_FALSE(taken) << command;
    }
}

}  // namespace
}  // namespace quorvalen
