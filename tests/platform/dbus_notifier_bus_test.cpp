// The notifier against a private bus (dbus-daemon started by the test) with a fake notification
// service on it, a silent one, none at all, and a bus that never speaks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "fakes/fake_notification_service.hpp"
#include "fakes/private_session_bus.hpp"
#include "platform/dbus_notifier.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationService;


// What the notifier's thread hands over, for the test thread to wait on.
class SignalLog {
public:
    std::function<void(const NotifierSignal&)> handler() {
        return [this](const NotifierSignal& signal) {
            std::lock_guard lock(mutex_);
            signals_.push_back(signal);
            arrived_.notify_all();
        };
    }
    std::vector<NotifierSignal> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return signals_.size() >= count; });
        return signals_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<NotifierSignal> signals_;
};

template <class F>
std::chrono::milliseconds time_of(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(DbusNotifier, WithoutASessionBusItSaysSo) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvalen-test-bus", 1);
    DbusNotifier notifier;
    const auto shown = notifier.notify({"Quorvalen", "title", "body"});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "No desktop notification service is running.");
}

TEST(DbusNotifier, ShowsReplacesAndClosesThroughTheServiceAndPassesItsSignalsOn) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.ready());
    DbusNotifier notifier(5s, bus.address());
    SignalLog log;
    notifier.set_signal_handler(log.handler());

    DesktopNotification call{"Quorvalen", "Dana is calling", "Voice call"};
    call.actions = {{"default", ""}, {"accept", "Accept"}};
    call.urgency = 2;
    call.sound_name = "phone-incoming-call";
    ASSERT_EQ(notifier.notify(call), std::uint32_t{1});
    DesktopNotification quiet{"Quorvalen", "Muted", ""};
    quiet.suppress_sound = true;
    quiet.replaces_id = 1;
    quiet.app_icon = "call-start";
    ASSERT_EQ(notifier.notify(quiet), std::uint32_t{1});
    ASSERT_TRUE(notifier.close(1));

    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0], Json::parse(R"({"appName":"Quorvalen","replacesId":0,"appIcon":"","summary":"Dana is calling",)"
                                    R"("body":"Voice call","actions":["default","","accept","Accept"],)"
                                    R"("hints":{"urgency":2,"sound-name":"phone-incoming-call"},"id":1})"));
    EXPECT_EQ(calls[1]["replacesId"], 1);
    EXPECT_EQ(calls[1]["appIcon"], "call-start");
    EXPECT_EQ(calls[1]["hints"], (Json{{"suppress-sound", true}}));
    EXPECT_EQ(calls[2], (Json{{"close", 1}}));

    service.invoke_action(1, "accept");
    const auto signals = log.wait_for(2);
    ASSERT_EQ(signals.size(), 2U);
    // The service says a closed notification is closed (reason 3) before the action comes.
    EXPECT_EQ(signals[0].kind, NotifierSignal::Kind::Closed);
    EXPECT_EQ(signals[0].reason, 3U);
    EXPECT_EQ(signals[1].kind, NotifierSignal::Kind::ActionInvoked);
    EXPECT_EQ(signals[1].id, 1U);
    EXPECT_EQ(signals[1].action_key, "accept");
}

TEST(DbusNotifier, ABusWithoutTheServiceSaysNoneIsRunning) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    DbusNotifier notifier(5s, bus.address());
    EXPECT_EQ(notifier.notify({"Quorvalen", "t", ""}).error(), "No desktop notification service is running.");
    EXPECT_EQ(notifier.close(4).error(), "No desktop notification service is running.");
    // A service that starts later is found.
    FakeNotificationService service(bus.address());
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(notifier.notify({"Quorvalen", "t", ""}), std::uint32_t{1});
}

TEST(DbusNotifier, AServiceThatNeverAnswersGivesAnErrorWithinTheTimeOut) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeNotificationService service(bus.address(), /*silent=*/true);
    ASSERT_TRUE(service.ready());
    DbusNotifier notifier(400ms, bus.address());
    Result<std::uint32_t> shown = 0U;
    EXPECT_LT(time_of([&] { shown = notifier.notify({"Quorvalen", "t", ""}); }), 3s);
    EXPECT_EQ(shown.error(), "The desktop notification service did not answer in time. Try again shortly.");
    Status closed;
    EXPECT_LT(time_of([&] { closed = notifier.close(1); }), 3s);
    EXPECT_EQ(closed.error(), "The desktop notification service did not answer in time. Try again shortly.");
    EXPECT_EQ(service.calls().size(), 2U);
}

TEST(DbusNotifier, ABusThatNeverSpeaksGivesAnErrorWithinTheTimeOut) {
    // A socket that takes connections and never answers the handshake.
    testing::TempDir dir;
    const auto path = (dir.path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    {
        DbusNotifier notifier(400ms, "unix:path=" + path);
        for (int i = 0; i < 2; ++i) {
            Result<std::uint32_t> shown = 0U;
            EXPECT_LT(time_of([&] { shown = notifier.notify({"Quorvalen", "t", ""}); }), 3s);
            EXPECT_EQ(shown.error(), "The desktop notification service did not answer in time. Try again shortly.");
        }
    }
    ::close(listener);
}

}  // namespace
}  // namespace quorvalen
