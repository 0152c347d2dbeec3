/*
 * Hands invocations straight to the router built around the window plugin and looks at what comes
 * back. Each test adds windows to a test shell, sends commands through the `call` helper and then
 * checks the reply, the operations recorded on the windows, or whether the command was taken at
 * all. Windows must be added before a command addresses them.
 */
#include "shell/plugins/window/window_plugin.hpp"

#include <gtest/gtest.h>

#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

// Separates three outcomes: `taken` tells whether the handler claimed the command, an empty
// `answer` means that no reply was given, and a present one holds either a value or an error.
struct Call {
    std::optional<Result<InvokeReply>> answer;
    bool taken = false;
};

class WindowPlugin : public ::testing::Test {
protected:
    Call call(std::string command, Json args = Json::object(), std::string caller = "main") {
        Call result;
        Invocation invocation;
        invocation.command = "plugin:window|" + command;
        invocation.payload = std::move(args);
        invocation.caller = CallerPage{std::move(caller), "https://app.quorvalen.example/"};
        // The callback writes to the local `result` by reference, so a reply has to arrive before
        // `call` returns.
        invocation.responder =
            std::make_shared<Responder>([&](Result<InvokeReply> reply) { result.answer = std::move(reply); });
        result.taken = handler(app, invocation);
        // Gives up this function's hold on the responder while `result` still exists for the
        // callback to write to.
        invocation.responder.reset();
        return result;
    }
    // Needs a call that was answered with success and a JSON reply; callers check that first where
    // the answer is in question.
    static Json json_of(const Call& c) { return std::get<Json>(c.answer->value()); }

    TempDir dir;
    TestShell app{dir.path()};
    InvokeHandler handler = plugin_router({window_plugin()});
};

// Visibility, decoration and resizability are not set here and come from the test window's
// defaults. Focus is given through its own setter instead of the facts.
TEST_F(WindowPlugin, QueriesAnswerFromTheWindowsFacts) {
    const auto main = app.add_window("main");
    main->given_facts.title = "Quorvalen";
    main->given_facts.maximized = true;
    main->given_facts.scale_factor = 2;
    main->given_facts.inner_size = {2400, 1600};
    main->given_facts.outer_position = {-8, 30};
    main->set_focused_answer(true);

    const struct {
        const char* command;
        Json expected;
    } cases[] = {
        {"title", "Quorvalen"},
        {"is_focused", true},
        {"is_visible", true},
        {"is_maximized", true},
        {"is_minimized", false},
        {"is_fullscreen", false},
        {"is_decorated", true},
        {"is_resizable", true},
        {"is_always_on_top", false},
        {"scale_factor", 2.0},
        {"inner_size", Json{{"width", 2400}, {"height", 1600}}},
        {"outer_position", Json{{"x", -8}, {"y", 30}}},
    };
    for (const auto& c : cases) {
        const auto result = call(c.command);
        ASSERT_TRUE(result.taken) << c.command;
        // Checks both that a reply came and that it is a success, which `json_of` relies on.
        ASSERT_TRUE(result.answer && *result.answer) << c.command;
        EXPECT_EQ(json_of(result), c.expected) << c.command;
    }
}

TEST_F(WindowPlugin, ActionsGoToTheNamedWindowOrTheCallersOwn) {
    const auto main = app.add_window("main");
    const auto popup = app.add_window("popup");
    app.window_makers().made("popup", "main");
    EXPECT_TRUE(call("set_focus").answer->has_value());
    EXPECT_TRUE(call("close", Json{{"label", "popup"}}).answer->has_value());
    // Comparing the complete lists also shows that neither action reached the other window.
    EXPECT_EQ(main->operations(), std::vector<std::string>{"set_focus"});
    EXPECT_EQ(popup->operations(), std::vector<std::string>{"close"});

    const auto missing = call("close", Json{{"label", "nowhere"}});
    ASSERT_TRUE(missing.answer);
    EXPECT_FALSE(missing.answer->has_value());

    // A failure in the window itself must arrive as an error reply with the window's text.
    main->fail_operation("set_focus");
    const auto failed = call("set_focus");
    EXPECT_EQ(failed.answer->error(), "set_focus failed");
}

// An untaken command is left to whoever else may handle it, so the flag matters here and not an
// error reply. Names are matched with their case, as `IS_FOCUSED` shows.
TEST_F(WindowPlugin, CommandsItDoesNotOfferAreNotTaken) {
    app.add_window("main");
    for (const char* command : {"minimize", "set_title", "start_dragging", "IS_FOCUSED"}) {
        EXPECT_FALSE(call(command).taken) << command;
    }
    // A command that is offered still works through the same handler, so the refusals above are
    // not due to the setup.
    EXPECT_EQ(json_of(call("get_all_windows")), Json(std::vector<std::string>{"main"}));
}

}  // namespace
}  // namespace quorvalen
