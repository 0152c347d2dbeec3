#include <gtest/gtest.h>

#include "shell/plugins/app/app_plugin.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

struct Call {
    std::optional<Result<InvokeReply>> answer;
    bool taken = false;
};

Call call(TestShell& app, const InvokeHandler& handler, std::string command, Json args = Json::object(),
          std::string window = "main") {
    Call result;
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(args);
    invocation.caller = CallerPage{std::move(window), "quorvalen://localhost/index.html"};
    invocation.responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) { result.answer = std::move(reply); });
    result.taken = handler(app, invocation);
    invocation.responder.reset();
    return result;
}

Json json_of(const Call& c) { return std::get<Json>(c.answer->value()); }

class CorePlugins : public ::testing::Test {
protected:
    TempDir dir;
    TestShell app{dir.path()};
    InvokeHandler handler = plugin_router({app_plugin(), event_plugin(), process_plugin()});
};

TEST_F(CorePlugins, AppIdentity) {
    EXPECT_EQ(json_of(call(app, handler, "plugin:app|version")), "0.1.31");
    EXPECT_EQ(json_of(call(app, handler, "plugin:app|name")), "Quorvalen");
    EXPECT_EQ(json_of(call(app, handler, "plugin:app|identifier")), "example.quorvalen.app");
}

TEST_F(CorePlugins, UnknownNamesAreNotTaken) {
    for (const char* name : {"plugin:app|nope", "plugin:nope|version", "plugin:app", "get_close_to_tray_enabled",
                             "plugin:App|version"}) {
        const auto result = call(app, handler, name);
        EXPECT_FALSE(result.taken) << name;
    }
}

TEST_F(CorePlugins, ListenersAreKeptPerWindowUntilUnlistened) {
    app.add_window("main");
    app.add_window("voice-overlay");
    const auto id = json_of(call(app, handler, "plugin:event|listen", {{"event", "tray-open"}})).get<std::uint64_t>();
    EXPECT_TRUE(app.event_listeners().has_listener("main", "tray-open"));
    EXPECT_FALSE(app.event_listeners().has_listener("voice-overlay", "tray-open"));

    call(app, handler, "plugin:event|unlisten", {{"event", "tray-open"}, {"eventId", id}});
    EXPECT_FALSE(app.event_listeners().has_listener("main", "tray-open"));

    const auto bad = call(app, handler, "plugin:event|listen", {{"event", "no spaces"}});
    ASSERT_FALSE(bad.answer->has_value());
    EXPECT_TRUE(bad.answer->error().starts_with("invalid args `event` for command `listen`: "));
    EXPECT_FALSE(call(app, handler, "plugin:event|listen").answer->has_value());
}

TEST_F(CorePlugins, EmitReachesTheCallersWindowsAndEmitToOne) {
    app.add_window("main");
    app.add_window("popup");
    app.add_window("voice-overlay");
    app.window_makers().made("popup", "main");
    call(app, handler, "plugin:event|emit", {{"event", "hello"}, {"payload", {{"n", 1}}}});
    call(app, handler, "plugin:event|emit_to", {{"target", "main"}, {"event", "only"}, {"payload", 2}});
    call(app, handler, "plugin:event|emit_to",
         {{"target", {{"kind", "WebviewWindow"}, {"label", "popup"}}}, {"event", "only"}});
    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted[0].event, "hello");
    EXPECT_EQ(emitted[1].window, "popup") << "the overlay hears no page";
    EXPECT_EQ(emitted[2].window, "main");
    EXPECT_EQ(emitted[2].payload, 2);
    EXPECT_EQ(emitted[3].window, "popup");
    EXPECT_TRUE(emitted[3].payload.is_null());
    EXPECT_FALSE(call(app, handler, "plugin:event|emit_to", {{"event", "x"}}).answer->has_value());
}

TEST_F(CorePlugins, ProcessRestartAndExit) {
    call(app, handler, "plugin:process|restart");
    EXPECT_TRUE(app.restart_requested());

    TestShell other(dir.path() / "other");
    const auto refused = call(other, handler, "plugin:process|exit", {{"code", 1.5}});
    EXPECT_FALSE(refused.answer->has_value());
    EXPECT_FALSE(other.exit_code());
    call(other, handler, "plugin:process|exit", {{"code", 3}});
    EXPECT_EQ(other.exit_code(), 3);
}

}  // namespace
}  // namespace quorvalen
