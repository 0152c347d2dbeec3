// The webview plugin as pages call it: through the access check, argument decoding, the handler
// and the reply; windows that pages open and what their own pages may then call.
#include <gtest/gtest.h>

#include "harness/ipc_call.hpp"
#include "shell/plugins/plugin_router.hpp"
#include "shell/plugins/webview/webview_plugin.hpp"
#include "shell/plugins/window/window_plugin.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// Sends commands as the page shown in the window `main`, so a test exercises the whole path from
// the access check to the JSON reply. The shell records created windows and operations, which the
// tests read back afterwards.
class WebviewCommands : public ::testing::Test {
protected:
    // The body runs after the default member initialisers, so `app_page` is already set here
    // although it is declared below. The size and position are the facts that the query test
    // expects back.
    WebviewCommands() {
        main = shell.add_window("main", app_page);
        main->given_facts.webview_position = {0, 0};
        main->given_facts.webview_size = {2400, 1600};
    }
    // The calling label and page are fixed to `main` and `app_page`. Tests that need another
    // caller go to `ipc` directly.
    Result<Json> call(std::string_view command, Json args = Json::object()) {
        return ipc.call_json("main", app_page, "plugin:webview|" + std::string(command), std::move(args));
    }
    // Wraps the options under the `options` key, where the command looks for them. The refusal
    // table bypasses this helper because some of its rows leave that key out or give it the wrong
    // type.
    Result<Json> open(Json options) { return call("create_webview_window", Json{{"options", std::move(options)}}); }

    // Declaration order matters: the shell takes its folder from `dir` and the caller takes the
    // shell, so each must be constructed before its user and is destroyed after it.
    TempDir dir;
    TestShell shell{dir.path()};
    // The plugin gets the labels reserved for the program and a limit of 3 windows that pages may
    // have open. `main` does not count towards the limit, as the last test shows.
    IpcCaller ipc{shell, plugin_router({webview_plugin({{"main", "voice-overlay"}, 3}), window_plugin()})};
    const std::string app_page = testing::remote_page_url("regional-app", "/channels/1");
    std::shared_ptr<testing::TestWindow> main;
};

TEST_F(WebviewCommands, QueriesAndTheInspectorToggle) {
    // The size differs from that of `main`, so the `label` argument has a visible effect: 640 x
    // 480 for `popout`, 2400 x 1600 when the label is left out.
    shell.add_window("popout", testing::remote_page_url("regional-app", "/popout"))->given_facts.webview_size = {
        640, 480};
    // Records `main` as the maker of `popout` before the page of `main` lists it and asks for its
    // size by label.
    shell.window_makers().made("popout", "main");
    const struct {
        const char* command;
        Json args;
        Result<Json> expected;
    } cases[] = {
        {"get_all_webviews", Json::object(),
         Json::parse(R"([{"windowLabel":"main","label":"main"},{"windowLabel":"popout","label":"popout"}])")},
        {"webview_position", Json::object(), Json{{"x", 0}, {"y", 0}}},
        {"webview_size", Json::object(), Json{{"width", 2400}, {"height", 1600}}},
        {"webview_size", Json{{"label", "popout"}}, Json{{"width", 640}, {"height", 480}}},
        {"webview_size", Json{{"label", "gone"}}, fail("webview not found")},
        {"webview_position", Json{{"label", false}},
         fail("invalid args `label` for command `webview_position`: invalid type: a boolean, expected a string")},
        {"internal_toggle_devtools", Json::object(), Json()},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
    // The toggle is the last row of the table, so it must also be the last operation recorded on
    // `main`.
    EXPECT_EQ(main->operations().back(), "toggle_devtools");

    // From here the window's toggle fails, and the window's own error text must reach the page as
    // the rejection.
    main->fail_operation("toggle_devtools");
    EXPECT_EQ(call("internal_toggle_devtools"), Result<Json>(fail("toggle_devtools failed")));
}

// The first window sets many options and the second just the two required ones, so the test covers
// both the passing on of values and the defaults. The `/` in the first label is part of the
// permitted alphabet.
TEST_F(WebviewCommands, APageOpensAWindowOnItsOwnOrigin) {
    const auto popout = testing::remote_page_url("regional-app", "/popout?call=7");
    // The fractional width 640.4 must arrive as the whole number 640. `x` may be negative, as for
    // a window partly left of the screen, and a null `parent` is accepted like a missing one.
    EXPECT_EQ(open(Json{{"label", "call-popout/7"},
                        {"url", popout},
                        {"title", "Call"},
                        {"width", 640.4},
                        {"height", 480},
                        {"minWidth", 320},
                        {"x", -10},
                        {"y", 20},
                        {"center", true},
                        {"resizable", false},
                        {"alwaysOnTop", true},
                        {"transparent", true},
                        {"parent", nullptr}}),
              Json());
    EXPECT_EQ(open(Json{{"label", "plain"}, {"url", testing::remote_page_url("regional-app")}}), Json());

    const auto created = shell.created_windows();
    // Asserted rather than expected, because the indexing below would run past the end if a window
    // were missing.
    ASSERT_EQ(created.size(), 2u);
    const auto& first = created[0];
    EXPECT_EQ(first.label, "call-popout/7");
    EXPECT_EQ(first.remote_url, popout);
    EXPECT_EQ(first.title, "Call");
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_EQ(first.min_width, 320);
    // Minimum width and height are independent: giving `minWidth` alone leaves the height without
    // a lower bound.
    EXPECT_EQ(first.min_height, std::nullopt);
    EXPECT_EQ(first.x, -10);
    EXPECT_EQ(first.y, 20);
    // `visible` and `focus` were not among the options, so their true values are defaults; the
    // other three come from the page.
    EXPECT_TRUE(first.center && first.always_on_top && !first.resizable && first.visible && first.focus);
    // What the page leaves out is the shell's default.
    EXPECT_EQ(created[1].title, "Quorvalen");
    EXPECT_EQ(created[1].width, 800);
    EXPECT_EQ(created[1].height, 600);
    EXPECT_FALSE(created[1].devtools);
    EXPECT_EQ(shell.window("call-popout/7")->current_url(), popout);

    // The new label has no grant: its page may not call anything, not even a window query.
    EXPECT_EQ(ipc.call_json("call-popout/7", popout, "plugin:window|title").error(),
              "Command plugin:window|title not allowed by ACL");
    // The refusal also covers the event plugin, so the page in the new window cannot subscribe to
    // events either, although its origin is that of the page that opened it.
    EXPECT_EQ(ipc.call_json("call-popout/7", popout, "plugin:event|listen", Json{{"event", "x"}}).error(),
              "Command plugin:event|listen not allowed by ACL");
}

// Each row breaks one rule and must be answered with that rule's text. Errors of decoding carry
// the argument prefix, while rules about labels and origins answer with their sentence alone.
TEST_F(WebviewCommands, BadWindowRequestsAreRefusedAndOpenNothing) {
    const auto own = testing::remote_page_url("regional-app", "/popout");
    // An existing window that is neither `main` nor reserved, so that the duplicate check is tried
    // on an ordinary label too.
    shell.add_window("taken", own);
    const std::string prefix = "invalid args `options` for command `create_webview_window`: ";
    const std::string origin_rule = "A new window may show only https pages of the caller's own origin.";
    // The same text answers an empty label, a space and a non-ASCII letter. Length has its own
    // message: 129 characters are refused because the limit is 128.
    const std::string alphabet =
        "Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
    const struct {
        Json args;
        std::string expected;
    } cases[] = {
        {Json::object(), "invalid args `options` for command `create_webview_window`: command "
                         "create_webview_window missing required key options"},
        {Json{{"options", "popout"}}, prefix + "invalid type: a string, expected an object"},
        {Json{{"options", {{"url", own}}}}, prefix + "missing field `label`"},
        {Json{{"options", {{"label", "popout"}}}}, prefix + "missing field `url`"},
        {Json{{"options", {{"label", 5}, {"url", own}}}}, prefix + "`label`: invalid type: an integer, expected a string"},
        {Json{{"options", {{"label", ""}, {"url", own}}}}, alphabet},
        {Json{{"options", {{"label", "two words"}, {"url", own}}}}, alphabet},
        {Json{{"options", {{"label", "caf\u00e9"}, {"url", own}}}}, alphabet},
        {Json{{"options", {{"label", std::string(129, 'a')}, {"url", own}}}},
         "Window label must be at most 128 characters long."},
        {Json{{"options", {{"label", "main"}, {"url", own}}}}, "a window with label `main` already exists"},
        {Json{{"options", {{"label", "taken"}, {"url", own}}}}, "a window with label `taken` already exists"},
        {Json{{"options", {{"label", "voice-overlay"}, {"url", own}}}},
         "The window label `voice-overlay` is reserved for the program's own windows."},
        {Json{{"options", {{"label", "p"}, {"url", testing::remote_page_url("main-app", "/")}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "http://app.quorvalen-regional.example/"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "https://app.quorvalen-regional.example:8443/"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "https://user:pw@app.quorvalen-regional.example/"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "/popout"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "index.html"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "quorvalen://localhost/index.html"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", "javascript:alert(1)"}}}}, origin_rule},
        {Json{{"options", {{"label", "p"}, {"url", own}, {"width", "big"}}}},
         prefix + "`width`: invalid type: a string, expected a number"},
        {Json{{"options", {{"label", "p"}, {"url", own}, {"height", 0}}}}, prefix + "`height` must lie between 1 and 16384"},
        {Json{{"options", {{"label", "p"}, {"url", own}, {"width", 1e9}}}}, prefix + "`width` must lie between 1 and 16384"},
        {Json{{"options", {{"label", "p"}, {"url", own}, {"x", -1e6}}}}, prefix + "`x` must lie between -65535 and 65535"},
        {Json{{"options", {{"label", "p"}, {"url", own}, {"visible", "yes"}}}},
         prefix + "`visible`: invalid type: a string, expected a boolean"},
    };
    for (const auto& c : cases) {
        const auto reply = call("create_webview_window", c.args);
        // A reply that succeeds is turned into its JSON text, `null` for this command, so an
        // accepted request shows up as a mismatch instead of a read of a missing error.
        EXPECT_EQ(reply ? reply->dump() : reply.error(), c.expected) << c.args.dump();
    }
    // Checked after the whole table: a request that was answered with an error but still created a
    // window would be caught here.
    EXPECT_TRUE(shell.created_windows().empty());
}

TEST_F(WebviewCommands, OnlyRemotePagesOpenWindowsAndOnlyAFewAtOnce) {
    // The label is still `main`, yet the command is refused: the grant depends on the page that
    // calls as well as on the window it is shown in.
    EXPECT_EQ(ipc.call_json("main", testing::start_page_url(), "plugin:webview|create_webview_window",
                            Json{{"options", {{"label", "p"}, {"url", "https://app.quorvalen-regional.example/"}}}})
                  .error(),
              "Command plugin:webview|create_webview_window not allowed by ACL");
    // Every remote origin opens windows on itself.
    const auto cdn = testing::remote_page_url("main-cdn", "/viewer");
    // The target is compared with the origin of the calling page, here the CDN page, and not with
    // the page `main` was created with. This window also takes the first of the three places.
    EXPECT_EQ(ipc.call_json("main", cdn, "plugin:webview|create_webview_window",
                            Json{{"options", {{"label", "viewer"}, {"url", cdn}}}}),
              Json());
    const auto own = testing::remote_page_url("regional-app", "/popout");
    EXPECT_EQ(open(Json{{"label", "second"}, {"url", own}}), Json());
    EXPECT_EQ(open(Json{{"label", "third"}, {"url", own}}), Json());
    // `viewer`, `second` and `third` fill the limit of 3, so the fourth request is refused even
    // though its label and address are acceptable.
    EXPECT_EQ(open(Json{{"label", "fourth"}, {"url", own}}),
              Result<Json>(fail("Too many windows are open; close one before opening another.")));
    // Closing one window brings the count from 3 to 2, and the request that was just refused now
    // fits. The limit is on windows open at once, not on windows opened in total.
    shell.remove_window("second");
    EXPECT_EQ(open(Json{{"label", "fourth"}, {"url", own}}), Json());
}

}  // namespace
}  // namespace quorvalen
