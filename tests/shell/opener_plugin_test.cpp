/*
 * Drives the opener plugin's `open_url` command through the plugin router with two fake services,
 * one that judges a URL and one that records what would be launched. The fixture's `call` builds
 * an invocation, runs the handler on it and hands back the reply, or nothing when the handler
 * declines the command. The tests compare that reply with `opened`, which holds just the URLs that
 * passed the scope check and reached a working launcher.
 */
#include "shell/opener_plugin.hpp"

#include <gtest/gtest.h>

#include "shell/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

class OpenerPlugin : public ::testing::Test {
protected:
    // The result has two layers: an empty optional means the handler did not take the command,
    // while a filled one holds a Result whose error is the rejection text. That is why tests
    // dereference once before they look at success.
    std::optional<Result<InvokeReply>> call(std::string command, Json args) {
        std::optional<Result<InvokeReply>> answer;
        Invocation invocation;
        invocation.command = "plugin:opener|" + command;
        invocation.payload = std::move(args);
        invocation.caller = CallerPage{"main", "https://app.quorvalen.example/"};
        // The callback holds `answer` by reference, so the reply has to arrive before this method
        // returns.
        invocation.responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) { answer = std::move(reply); });
        if (!handler(app, invocation)) return std::nullopt;
        invocation.responder.reset();
        return answer;
    }

    TempDir dir;
    TestShell app{dir.path()};
    std::vector<std::string> opened;
    std::optional<std::string> launch_error;
    // Declared last, so it is destroyed before the members that its launcher lambda reaches
    // through `this`.
    InvokeHandler handler = plugin_router({opener_plugin(OpenerServices{
        [](Shell&, std::string_view url) -> Status {
            if (url.starts_with("https://") || url.starts_with("mailto:")) return {};
            return fail("Not allowed to open url " + std::string(url));
        },
        [this](const std::string& url) -> Status {
            // Checked before the URL is recorded, so a failed launch leaves no trace in `opened`.
            if (launch_error) return fail(*launch_error);
            opened.push_back(url);
            return {};
        }})});
};

TEST_F(OpenerPlugin, OpensOnlyWhatTheScopeAllows) {
    EXPECT_TRUE(*call("open_url", Json{{"url", "https://example.org/a"}}));
    // A null `with` counts as no chosen program, unlike the `firefox` refused in the next test.
    EXPECT_TRUE(*call("open_url", Json{{"url", "mailto:a@example.org"}, {"with", nullptr}}));
    const auto refused = call("open_url", Json{{"url", "file:///etc/passwd"}});
    // The scope service's own text reaches the page unchanged.
    EXPECT_EQ(refused->error(), "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a", "mailto:a@example.org"}));
}

TEST_F(OpenerPlugin, BadArgumentsAChosenProgramAndLaunchFailuresReject) {
    // In turn: no `url`, a `url` that is not a string, and an allowed `url` with a chosen program.
    for (const auto& args : {Json::object(), Json{{"url", 5}}, Json{{"url", "https://x.example"}, {"with", "firefox"}}}) {
        const auto answer = call("open_url", args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << args.dump();
    }
    // Set only after the loop, so the rejections above come from the arguments and not from the
    // launcher.
    launch_error = "Could not open https://x.example";
    EXPECT_EQ(call("open_url", Json{{"url", "https://x.example"}})->error(), "Could not open https://x.example");
    EXPECT_TRUE(opened.empty());
}

TEST_F(OpenerPlugin, OtherCommandsAreNotTaken) {
    EXPECT_FALSE(call("open_path", Json{{"path", "/tmp"}}));
    EXPECT_FALSE(call("reveal_item_in_dir", Json{{"path", "/tmp"}}));
}

}  // namespace
}  // namespace quorvalen
