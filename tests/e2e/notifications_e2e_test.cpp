// The built program on a virtual display whose session bus carries a fake notification service:
// the regional application (a loopback HTTPS server reached through a CONNECT relay under its
// host name) creates a channel and an action type, shows notifications through the page API and
// the web's Notification object, and hears the user's action and dismissal; then a service that
// never answers, and none at all, give their errors in bounded time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>

#include "child_process.hpp"
#include "config/deployment_settings.hpp"
#include "fakes/fake_notification_service.hpp"
#include "program_environment.hpp"
#include "service_page_host.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/strict_json.hpp"
#include "virtual_display.hpp"

namespace quorvalen::e2e {
namespace {

using namespace std::chrono_literals;
using quorvalen::testing::FakeNotificationService;

const std::string kAppHost(deployment::host_regional_app);
const std::string kAppUrl = "https://" + kAppHost + "/";

// Runs `body` in the regional application once the start page has sent the window there.
std::string page_script(const std::string& body) {
    return "const APP_URL = " + Json(kAppUrl).dump() + ";\n" + R"JS((async () => {
  if (location.protocol === 'quorvalen:') {
    location.href = APP_URL;
    return;
  }
  if (location.href !== APP_URL) return;
  const log = (key, value) => console.log('NOTIFY ' + key + '=' + JSON.stringify(value));
  const N = window.QuorvalenShell.notification;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
)JS" + body + "\n})();";
}

// The program on its own display, reading the page's NOTIFY lines.
class NotifyingProgram {
public:
    explicit NotifyingProgram(const std::string& body) : service_(kAppHost) {
        if (!display_.ready() || !service_.ready()) return;
        const auto settings = service_.write_settings(home_.path(), page_script(body));
        options_.capture_output = true;
        options_.env = program_environment(display_.name(), home_.path(), settings);
    }

    // The display's session bus, for the notification service; empty when the display failed.
    std::string bus_address() { return options_.env["DBUS_SESSION_BUS_ADDRESS"]; }

    bool start() {
        if (bus_address().empty()) return false;
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{QUORVALEN_PROGRAM}, options_);
        return program_->started();
    }

    // Reads the page's lines until `key` was logged; false at the deadline.
    bool wait_for(const std::string& key, std::chrono::seconds limit = 90s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!seen.contains(key)) {
            const auto line = program_->read_line(deadline);
            if (!line) return false;
            output += *line + "\n";
            if (auto entry = console_entry(*line, "NOTIFY")) seen[entry->first] = Json::parse(entry->second);
        }
        return true;
    }

    std::optional<int> stop() {
        program_->signal(SIGTERM);
        return program_->wait(std::chrono::steady_clock::now() + 30s);
    }

    std::map<std::string, Json> seen;
    std::string output;

private:
    VirtualDisplay display_;
    quorvalen::testing::TempDir home_;
    ServicePageHost service_;
    ChildProcess::Options options_;
    std::unique_ptr<ChildProcess> program_;
};

TEST(NotificationsEndToEnd, ThePageShowsNotificationsAndHearsTheUsersActionAndDismissal) {
    NotifyingProgram program(R"JS(
  const heard = {};
  await N.createChannel({ id: 'calls', name: 'Calls', importance: N.Importance.High, sound: 'phone-incoming-call' });
  await N.registerActionTypes([{ id: 'call', actions: [{ id: 'accept', title: 'Accept' }] }]);
  await N.onAction(async (action) => {
    heard[action.notification.id] = action.actionId;
    log('action-' + action.notification.id, action.actionId);
    if (Object.keys(heard).length === 2) {
      await N.removeAllActive();
      log('after-remove', await N.active());
    }
  });
  log('channels', await N.channels());
  log('first', await N.sendNotification({ title: 'Dana is calling', body: 'Voice call', channelId: 'calls', actionTypeId: 'call' }));
  log('second', await N.sendNotification({ title: 'New message', extra: { room: 7 } }));
  const web = new Notification('From the page', { body: 'web' });
  await new Promise((resolve) => { web.onshow = resolve; web.onerror = resolve; });
  log('active', (await N.active()).map((n) => n.id));
  log('refused', await N.sendNotification({ title: 'x', channelId: 'none' }).catch((e) => e));
  log('shown', true);
)JS");
    ASSERT_FALSE(program.bus_address().empty()) << "the display or the service host did not start";
    FakeNotificationService service(program.bus_address());
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(program.wait_for("shown")) << "the page did not finish; output:\n" << program.output;
    EXPECT_EQ(program.seen["channels"],
              Json::parse(R"([{"id":"calls","name":"Calls","sound":"phone-incoming-call","importance":4}])"));
    EXPECT_EQ(program.seen["first"], 1);
    EXPECT_EQ(program.seen["second"], 2);
    EXPECT_EQ(program.seen["active"], Json::parse("[1,2,3]"));
    EXPECT_EQ(program.seen["refused"], "The notification channel none does not exist; create it first.");
    const auto calls = service.calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0], Json::parse(R"({"appName":"Quorvalen","replacesId":0,"appIcon":"","summary":"Dana is calling",)"
                                    R"("body":"Voice call","actions":["default","","accept","Accept"],)"
                                    R"("hints":{"urgency":2,"sound-name":"phone-incoming-call"},"id":1})"));
    EXPECT_EQ(calls[1]["summary"], "New message");
    EXPECT_EQ(calls[2]["summary"], "From the page");
    EXPECT_EQ(calls[2]["body"], "web");

    service.invoke_action(1, "accept");
    service.close_notification(2, 2);
    ASSERT_TRUE(program.wait_for("after-remove")) << "the page heard no action; output:\n" << program.output;
    EXPECT_EQ(program.seen["action-1"], "accept");
    EXPECT_EQ(program.seen["action-2"], "dismiss");
    // What was still shown went off the screen: the accepted call and the web's notification.
    EXPECT_EQ(program.seen["after-remove"], Json::array());
    ASSERT_TRUE(service.wait_for_calls(5, 10s));
    EXPECT_EQ(service.calls()[3], (Json{{"close", 1}}));
    EXPECT_EQ(service.calls()[4], (Json{{"close", 3}}));

    EXPECT_EQ(program.stop(), std::optional<int>(0));
}

TEST(NotificationsEndToEnd, AServiceThatNeverAnswersAndNoServiceAtAllGiveTheirErrorsInBoundedTime) {
    NotifyingProgram program(R"JS(
  const silent = 'The desktop notification service did not answer in time. Try again shortly.';
  let started = Date.now();
  log('silent', await N.sendNotification('Nobody answers').catch((e) => e));
  log('silent-ms', Date.now() - started);
  for (;;) {
    const answer = await N.sendNotification('Is anyone there').catch((e) => e);
    if (answer !== silent) {
      log('absent', answer);
      break;
    }
    await sleep(200);
  }
)JS");
    ASSERT_FALSE(program.bus_address().empty()) << "the display or the service host did not start";
    auto service = std::make_unique<FakeNotificationService>(program.bus_address(), /*silent=*/true);
    ASSERT_TRUE(service->ready());
    ASSERT_TRUE(program.start());

    ASSERT_TRUE(program.wait_for("silent-ms")) << "the page did not finish; output:\n" << program.output;
    EXPECT_EQ(program.seen["silent"], "The desktop notification service did not answer in time. Try again shortly.");
    // The program gives the service five seconds.
    EXPECT_LT(program.seen["silent-ms"].get<int>(), 15000);
    EXPECT_GE(program.seen["silent-ms"].get<int>(), 4500);

    service.reset();
    ASSERT_TRUE(program.wait_for("absent", 60s)) << "output:\n" << program.output;
    EXPECT_EQ(program.seen["absent"], "No desktop notification service is running.");
    EXPECT_EQ(program.stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace quorvalen::e2e
