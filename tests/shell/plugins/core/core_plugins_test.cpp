/*
 * Exercises the app, event and process plugins through one router, calling its handler directly.
 * `start` builds an invocation whose responder fulfils a promise, and `call` waits on the matching
 * future, because an emit is answered from another thread after the handler has returned. The
 * tests then read the reply together with what changed in the shell: its listeners, emitted
 * events, restart flag and exit code. One test uses `start` by itself so that it can change the
 * windows while the emits are still held back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/label_alphabet.hpp"
#include "shell/plugins/app/app_plugin.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/core/core_texts.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

// `taken` is the handler's own return value, kept apart from `answer` so that a command nobody
// handles can be told from one that was handled and rejected.
struct Call {
    std::optional<Result<InvokeReply>> answer;
    bool taken = false;
};

// Starts the call; its answer may come later from another thread (an emit's does).
std::future<Result<InvokeReply>> start(TestShell& app, const InvokeHandler& handler, std::string command, Json args,
                                       std::string window, bool& taken) {
    // Shared with the responder's callback, so the promise outlives this function when the reply
    // comes later. It can be fulfilled once; a second reply would throw.
    auto answered = std::make_shared<std::promise<Result<InvokeReply>>>();
    auto future = answered->get_future();
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(args);
    invocation.caller = CallerPage{std::move(window), "quorvalen://localhost/index.html"};
    invocation.responder =
        std::make_shared<Responder>([answered](Result<InvokeReply> reply) { answered->set_value(std::move(reply)); });
    // Known as soon as the handler returns, without waiting for the reply.
    taken = handler(app, invocation);
    return future;
}

Call call(TestShell& app, const InvokeHandler& handler, std::string command, Json args = Json::object(),
          std::string window = "main") {
    Call result;
    auto answer = start(app, handler, std::move(command), std::move(args), std::move(window), result.taken);
    // Generous: only a lost answer ever waits this long.
    if (answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready) result.answer = answer.get();
    return result;
}

// Use only on a call that was answered with JSON: a missing answer is not checked for, and a
// rejection has no value to read.
Json json_of(const Call& c) { return std::get<Json>(c.answer->value()); }
// The rejection's text; empty for an answer.
std::string refusal(const Call& c) { return c.answer && !c.answer->has_value() ? c.answer->error() : std::string(); }

// GoogleTest builds a new fixture for each test, so windows, listeners and emitted events do not
// carry over.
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
    // These fail in different ways: an unknown command, an unknown plugin, a missing command part,
    // no plugin prefix, and a plugin name in the wrong letter case, which shows that matching is
    // case-sensitive.
    for (const char* name : {"plugin:app|nope", "plugin:nope|version", "plugin:app", "get_close_to_tray_enabled",
                             "plugin:App|version"}) {
        const auto result = call(app, handler, name);
        EXPECT_FALSE(result.taken) << name;
    }
}

TEST_F(CorePlugins, ListenersAreKeptPerWindowUntilUnlistened) {
    app.add_window("main");
    app.add_window("voice-overlay");
    // The reply to `listen` is the id that `unlisten` needs. The call comes from `main`, the
    // default window, so the listener is kept under that label only.
    const auto id = json_of(call(app, handler, "plugin:event|listen", {{"event", "tray-open"}})).get<std::uint64_t>();
    EXPECT_TRUE(app.event_listeners().has_listener("main", "tray-open"));
    EXPECT_FALSE(app.event_listeners().has_listener("voice-overlay", "tray-open"));

    call(app, handler, "plugin:event|unlisten", {{"event", "tray-open"}, {"eventId", id}});
    EXPECT_FALSE(app.event_listeners().has_listener("main", "tray-open"));

    // A name with a space is refused while the arguments are decoded, and so is a missing name
    // further down.
    const auto bad = call(app, handler, "plugin:event|listen", {{"event", "no spaces"}});
    ASSERT_FALSE(bad.answer->has_value());
    EXPECT_TRUE(bad.answer->error().starts_with("invalid args `event` for command `listen`: "));
    EXPECT_FALSE(call(app, handler, "plugin:event|listen").answer->has_value());
}

TEST_F(CorePlugins, EmitReachesTheCallersWindowsAndEmitToOne) {
    app.add_window("main");
    app.add_window("popup");
    app.add_window("voice-overlay");
    // Records that `main` made `popup`, which puts the popup among the windows an emit from `main`
    // reaches. The overlay has no such tie.
    app.window_makers().made("popup", "main");
    call(app, handler, "plugin:event|emit", {{"event", "hello"}, {"payload", {{"n", 1}}}});
    call(app, handler, "plugin:event|emit_to", {{"target", "main"}, {"event", "only"}, {"payload", 2}});
    // The target may be a plain label, as above, or an object with a kind and a label. The payload
    // is left out here and arrives as null.
    call(app, handler, "plugin:event|emit_to",
         {{"target", {{"kind", "WebviewWindow"}, {"label", "popup"}}}, {"event", "only"}});
    const auto emitted = app.emitted();
    // Two from the single `emit`, one for `main` and one for `popup`, and one from each `emit_to`.
    // Their order is fixed because `call` waits for each answer before the next call starts.
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted[0].event, "hello");
    EXPECT_EQ(emitted[1].window, "popup") << "the overlay hears no page";
    EXPECT_EQ(emitted[2].window, "main");
    EXPECT_EQ(emitted[2].payload, 2);
    EXPECT_EQ(emitted[3].window, "popup");
    EXPECT_TRUE(emitted[3].payload.is_null());
    EXPECT_FALSE(call(app, handler, "plugin:event|emit_to", {{"event", "x"}}).answer->has_value());
}

TEST_F(CorePlugins, AnEmitReachesOnlyTheWindowsItWasCheckedForNotOnesMadeLaterUnderTheirLabels) {
    app.add_window("main");
    app.add_window("popup");
    app.window_makers().made("popup", "main");
    // The in-order thread, which writes the payloads out, waits until the windows have changed.
    std::promise<void> changed;
    // Must be queued ahead of the emits, since tasks run in the order they were queued and this
    // one blocks those behind it. The shared future makes the lambda copyable.
    app.runtime().spawn_in_order([done = changed.get_future().share()] { done.wait(); });
    bool taken = false;
    // The receiving windows are settled during these calls, while the payloads are still waiting
    // to be written out.
    auto to_all = start(app, handler, "plugin:event|emit", {{"event", "all"}}, "main", taken);
    auto to_one = start(app, handler, "plugin:event|emit_to", {{"target", "popup"}, {"event", "one"}}, "main", taken);
    auto to_none = start(app, handler, "plugin:event|emit_to", {{"target", "later"}, {"event", "none"}}, "main", taken);
    // Another page closes the popup and opens a window of its own under that label, and another.
    app.remove_window("popup");
    app.add_window("popup");
    app.add_window("later");
    // Has to come before the waits below, or the emits held behind the blocked task could not be
    // answered.
    changed.set_value();
    for (auto* answer : {&to_all, &to_one, &to_none}) {
        ASSERT_EQ(answer->wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // An emit succeeds even when no window is left to receive it.
        EXPECT_TRUE(answer->get());
    }
    const auto emitted = app.emitted();
    // Only `main` is the same window as at the time of the calls. The new `popup` shares a label
    // with the old one but gets neither `all` nor `one`, and `later` did not exist when it was
    // named.
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].window, "main");
    EXPECT_EQ(emitted[0].event, "all");
}

TEST_F(CorePlugins, EventNamesAndAPagesListenersAreBounded) {
    app.add_window("main");
    app.add_window("popup");
    // Exactly at the limit, so it is accepted; one more byte is refused. It is also the first
    // listener `main` holds, which the counting below relies on.
    const std::string longest(kMaxEventNameBytes, 'e');
    EXPECT_TRUE(call(app, handler, "plugin:event|listen", {{"event", longest}}).answer->has_value());
    for (const char* command : {"plugin:event|listen", "plugin:event|emit"}) {
        // `plugin:event|` is 13 characters long, so `command + 13` leaves the bare `listen` or
        // `emit` that the message names.
        EXPECT_EQ(refusal(call(app, handler, command, {{"event", longest + "e"}})),
                  std::string("invalid args `event` for command `") + (command + 13) +
                      "`: " + event_name_too_long_text(kMaxEventNameBytes));
    }

    // Starts at 1 because the longest name already takes one place: with it, these
    // `kMaxPageListeners - 1` listeners fill the page's room exactly.
    for (std::size_t i = 1; i < kMaxPageListeners; ++i) {
        ASSERT_TRUE(call(app, handler, "plugin:event|listen", {{"event", "e" + std::to_string(i)}}).answer->has_value());
    }
    // Past the bound nothing is kept; other windows' pages keep their own room.
    EXPECT_EQ(refusal(call(app, handler, "plugin:event|listen", {{"event", "one-more"}})),
              page_listeners_text(kMaxPageListeners));
    EXPECT_FALSE(app.event_listeners().has_listener("main", "one-more"));
    EXPECT_TRUE(call(app, handler, "plugin:event|listen", {{"event", "one-more"}}, "popup").answer->has_value());

    // A listener let go of, or the page's end, makes room again; another page's id does not.
    const auto id = json_of(call(app, handler, "plugin:event|listen", {{"event", "x"}}, "popup"));
    // `main` passes an id that belongs to `popup`. The listener stays, and `main` is still full on
    // the next attempt.
    call(app, handler, "plugin:event|unlisten", {{"event", "x"}, {"eventId", id}});
    EXPECT_TRUE(app.event_listeners().has_listener("popup", "x"));
    EXPECT_FALSE(call(app, handler, "plugin:event|listen", {{"event", "one-more"}}).answer->has_value());
    // Relies on ids starting at 1: the listener for `longest` was the first one made in this
    // shell.
    call(app, handler, "plugin:event|unlisten", {{"event", longest}, {"eventId", 1u}});
    EXPECT_TRUE(call(app, handler, "plugin:event|listen", {{"event", "one-more"}}).answer->has_value());
    // `main` is full again after the line above, so the last `listen` succeeds only because all
    // its listeners were dropped here.
    app.event_listeners().forget_window("main");
    EXPECT_TRUE(call(app, handler, "plugin:event|listen", {{"event", "after"}}).answer->has_value());
}

TEST_F(CorePlugins, AnEmittedPayloadIsBoundAsTheTextPagesReceive) {
    app.add_window("main");
    // The limit applies to the serialised text. A JSON string of n plain letters takes n + 2
    // bytes, so `text_of(100)` holds 98 letters and is written as 100 bytes.
    const auto text_of = [](std::size_t bytes) { return Json(std::string(bytes - 2, 'p')); };  // quotes
    EXPECT_TRUE(call(app, handler, "plugin:event|emit", {{"event", "big"}, {"payload", text_of(kMaxEventPayloadBytes)}})
                    .answer->has_value());
    for (const char* command : {"plugin:event|emit", "plugin:event|emit_to"}) {
        // One byte over the limit. `target` is given in both rounds so that one set of arguments
        // serves both commands.
        const Json args{{"target", "main"}, {"event", "big"}, {"payload", text_of(kMaxEventPayloadBytes + 1)}};
        EXPECT_EQ(refusal(call(app, handler, command, args)), event_payload_too_large_text(kMaxEventPayloadBytes))
            << command;
    }
    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 1u) << "a refused payload reaches no one";
    // The delivered value is the string without its quotes, hence two fewer than the limit.
    EXPECT_EQ(emitted[0].payload.get_ref<const std::string&>().size(), kMaxEventPayloadBytes - 2);
}

TEST_F(CorePlugins, ProcessRestartAndExit) {
    call(app, handler, "plugin:process|restart");
    EXPECT_TRUE(app.restart_requested());

    // A second shell keeps the exit checks apart from the restart already requested. The same
    // handler serves both, since the shell is passed with each call.
    TestShell other(dir.path() / "other");
    // A fractional code is rejected, and no exit code is recorded from it.
    const auto refused = call(other, handler, "plugin:process|exit", {{"code", 1.5}});
    EXPECT_FALSE(refused.answer->has_value());
    EXPECT_FALSE(other.exit_code());
    call(other, handler, "plugin:process|exit", {{"code", 3}});
    EXPECT_EQ(other.exit_code(), 3);
}

}  // namespace
}  // namespace quorvalen
