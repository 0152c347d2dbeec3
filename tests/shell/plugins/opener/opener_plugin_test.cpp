/*
 * Drives the opener commands through the router with fake services that record what would be
 * opened or revealed instead of starting a program. A call's answer passes through a Responder
 * callback into an optional, which tells a call with no answer from a rejected one and from a
 * successful one. Tests steer the fakes through fixture members set before the call, and read the
 * recorded lists after it. The reveal tests add a real folder tree with symlinks, since the path
 * check depends on what exists on disk.
 */
#include "shell/plugins/opener/opener_plugin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/plugin_router.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

class OpenerPlugin : public ::testing::Test {
protected:
    // Sends one command from the main window and returns its answer. The result is empty when the
    // handler does not take the command, and also when it takes it but has not answered by the
    // time this returns. The callback writes into a local by reference, so a launch held past the
    // return must not be started through this helper: such a test needs its own answer variable.
    std::optional<Result<InvokeReply>> call(std::string command, Json args) {
        std::optional<Result<InvokeReply>> answer;
        Invocation invocation;
        invocation.command = "plugin:opener|" + command;
        invocation.payload = std::move(args);
        invocation.caller = CallerPage{"main", "https://app.quorvalen.example/"};
        invocation.responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) { answer = std::move(reply); });
        if (!handler(app, invocation)) return std::nullopt;
        // Gives up the test's own reference before the answer is read, so only a reference the
        // handler kept could still answer.
        invocation.responder.reset();
        return answer;
    }

    TempDir dir;
    TestShell app{dir.path()};
    std::vector<std::string> opened;
    // While set, a launch fails with this text and nothing is added to opened.
    std::optional<std::string> launch_error;
    // The fakes capture this and read members declared further down. That works because they run
    // only when a test makes a call, after the whole fixture is constructed.
    InvokeHandler handler = plugin_router({opener_plugin(OpenerServices{
        [](Shell&, std::string_view url) -> Status {
            // Stands in for the scope check: success lets the launch go on, a failure's text
            // becomes the page's error.
            if (url.starts_with("https://") || url.starts_with("mailto:")) return {};
            return fail("Not allowed to open url " + std::string(url));
        },
        [this](std::string url, std::function<void(Status)> done) {
            // Checked before launch_error, so a held launch neither fails nor records anything; it
            // just parks its callback.
            if (hold_launch) return void(held_launch = std::move(done));
            if (launch_error) return done(fail(*launch_error));
            opened.push_back(std::move(url));
            done({});
        },
        [this](std::vector<std::string> paths, std::function<void(Status)> done) {
            // Recorded even when reveal_error is set, so the list shows what was asked for, not
            // what succeeded.
            revealed.push_back(paths);
            done(reveal_error ? Status(fail(*reveal_error)) : Status());
        }})});

    std::vector<std::vector<std::string>> revealed;
    // A launch still starting its program: answered when the test calls it.
    bool hold_launch = false;
    // Empty until a launch is held, so testing it shows whether the launcher was reached.
    std::function<void(Status)> held_launch;
    std::optional<std::string> reveal_error;
};

TEST_F(OpenerPlugin, OpensOnlyWhatTheScopeAllows) {
    EXPECT_TRUE(*call("open_url", Json{{"url", "https://example.org/a"}}));
    // A null "with" counts as no chosen program, unlike the named program refused in the next
    // test.
    EXPECT_TRUE(*call("open_url", Json{{"url", "mailto:a@example.org"}, {"with", nullptr}}));
    const auto refused = call("open_url", Json{{"url", "file:///etc/passwd"}});
    EXPECT_EQ(refused->error(), "Not allowed to open url file:///etc/passwd");
    // The refused file URL is missing here, which shows that it was stopped before the launcher.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a", "mailto:a@example.org"}));
}

TEST_F(OpenerPlugin, BadArgumentsAChosenProgramAndLaunchFailuresReject) {
    // In turn: no url, a url that is not a string, and a valid url with a chosen program. The last
    // would pass the scope, so it is the "with" argument that rejects it.
    for (const auto& args : {Json::object(), Json{{"url", 5}}, Json{{"url", "https://x.example"}, {"with", "firefox"}}}) {
        const auto answer = call("open_url", args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << args.dump();
    }
    launch_error = "Could not open https://x.example";
    EXPECT_EQ(call("open_url", Json{{"url", "https://x.example"}})->error(), "Could not open https://x.example");
    EXPECT_TRUE(opened.empty());
}

// Builds the invocation by hand because the answer arrives only after the handler has returned,
// and its variable must live until then.
TEST_F(OpenerPlugin, AUrlIsAnsweredWhenItsLaunchEndsWhileOtherCallsAnswerMeanwhile) {
    hold_launch = true;
    std::optional<Result<InvokeReply>> answer;
    Invocation invocation;
    invocation.command = "plugin:opener|open_url";
    invocation.payload = Json{{"url", "https://example.org/slow"}};
    invocation.caller = CallerPage{"main", "https://app.quorvalen.example/"};
    invocation.responder = std::make_shared<Responder>([&](Result<InvokeReply> reply) { answer = std::move(reply); });
    ASSERT_TRUE(handler(app, invocation));
    // From here on the answer can come only through what the handler kept for the running launch.
    invocation.responder.reset();
    ASSERT_TRUE(held_launch);
    EXPECT_FALSE(answer);
    // The scope is still checked before any launch.
    EXPECT_EQ(call("open_url", Json{{"url", "file:///etc/passwd"}})->error(), "Not allowed to open url file:///etc/passwd");
    // Ends the launch. The refused call in between never reached the launcher, so this is still
    // the callback of the slow URL.
    held_launch(fail("Could not open https://example.org/slow"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "Could not open https://example.org/slow");
}

// An untaken command gives an empty optional, not an error, which leaves it to the router's other
// plugins.
TEST_F(OpenerPlugin, OtherCommandsAreNotTaken) { EXPECT_FALSE(call("open_path", Json{{"path", "/tmp"}})); }

// Folders as the test shell names them: base-<number> below its root (7 is the downloads folder).
class RevealScope : public OpenerPlugin {
protected:
    // The base class has already made the temporary folder and the shell, and both path members
    // are set before this body runs. The first link has a relative target, which resolves from the
    // link's own folder; the other two lead out of the downloads folder, one to a file and one to
    // a folder.
    RevealScope() {
        namespace fs = std::filesystem;
        fs::create_directories(downloads / "sub");
        fs::create_directories(elsewhere);
        std::ofstream(downloads / "report.pdf") << "pdf";
        std::ofstream(downloads / "my file.txt") << "text";
        std::ofstream(elsewhere / "secret.txt") << "secret";
        fs::create_symlink("report.pdf", downloads / "in-link");
        fs::create_symlink(elsewhere / "secret.txt", downloads / "out-link");
        fs::create_symlink(elsewhere, downloads / "folder-link");
    }

    const std::filesystem::path downloads = dir.path() / "base-7";
    // A sibling of the downloads folder under the same root, so being below the shell's root is
    // not enough to be revealed.
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
};

// Success returns the cleaned path, so "sub/../report.pdf" comes back as "report.pdf" and a
// trailing slash is dropped. A link is judged by its target but returned under its own name:
// "in-link" stays "in-link", while "out-link" is refused. Relative and empty paths are refused
// too. The last case has an explicit length of 13, the 11 characters of "/report.pdf", a zero byte
// and "x", because a plain literal would end at the zero byte and name a real file.
TEST_F(RevealScope, OnlyExistingItemsInsideThePageFoldersAreRevealed) {
    const std::string d = downloads.string();
    const std::string e = elsewhere.string();
    const std::string outside = " is outside the folders pages may reveal.";
    const struct {
        std::string path;
        std::string revealed_or_error;
        bool ok;
    } cases[] = {
        {d + "/report.pdf", d + "/report.pdf", true},
        {d + "/sub/../report.pdf", d + "/report.pdf", true},
        {d + "/my file.txt", d + "/my file.txt", true},
        {d, d, true},
        {d + "/sub/", d + "/sub", true},
        {d + "/in-link", d + "/in-link", true},
        {d + "/missing.txt", "Could not reveal " + d + "/missing.txt: No such file or directory (os error 2)", false},
        {e + "/secret.txt", "The path " + e + "/secret.txt" + outside, false},
        {d + "/../elsewhere/secret.txt", "The path " + d + "/../elsewhere/secret.txt" + outside, false},
        {d + "/out-link", "The path " + d + "/out-link" + outside, false},
        {d + "/folder-link/secret.txt", "The path " + d + "/folder-link/secret.txt" + outside, false},
        {"base-7/report.pdf", "The path base-7/report.pdf" + outside, false},
        {"", "The path " + outside, false},
        {d + std::string("/report.pdf\0x", 13), "The path " + d + std::string("/report.pdf\0x", 13) + outside,
         false},
    };
    for (const auto& c : cases) {
        const auto checked = revealable_path(app.paths(), c.path);
        // Stops here on a mismatch, since the next line reads the value or the error depending on
        // the expected outcome.
        ASSERT_EQ(checked.has_value(), c.ok) << c.path;
        EXPECT_EQ(c.ok ? *checked : checked.error(), c.revealed_or_error) << c.path;
    }
}

// Pages may send a list as "paths" or one string as "path". The service gets the checked form of
// each path, in the order given.
TEST_F(RevealScope, TheCommandRevealsTheCheckedPathsOrNothing) {
    const std::string d = downloads.string();
    EXPECT_TRUE(*call("reveal_item_in_dir", Json{{"paths", {d + "/report.pdf", d + "/sub/../my file.txt"}}}));
    EXPECT_TRUE(*call("reveal_item_in_dir", Json{{"path", d + "/in-link"}}));
    EXPECT_EQ(revealed, (std::vector<std::vector<std::string>>{{d + "/report.pdf", d + "/my file.txt"}, {d + "/in-link"}}));

    revealed.clear();
    // The first path is fine on its own, but one bad path rejects the whole call before anything
    // is revealed.
    const auto one_outside = call("reveal_item_in_dir", Json{{"paths", {d + "/report.pdf", elsewhere.string()}}});
    EXPECT_EQ(one_outside->error(), "The path " + elsewhere.string() + " is outside the folders pages may reveal.");
    EXPECT_EQ(call("reveal_item_in_dir", Json{{"paths", Json::array()}})->error(), "No path to reveal was given.");
    for (const auto& args : {Json::object(), Json{{"paths", d}}, Json{{"paths", {5}}}, Json{{"path", 5}},
                             Json{{"path", d}, {"paths", {d}}}}) {
        const auto answer = call("reveal_item_in_dir", args);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(*answer) << args.dump();
        // The closing quote is left out so that the prefix fits errors about both `path` and
        // `paths`.
        EXPECT_TRUE(answer->error().starts_with("invalid args `path")) << answer->error();
    }
    EXPECT_TRUE(revealed.empty());
}

TEST_F(RevealScope, ACallRevealsAtMost32Paths) {
    const auto paths = [&](std::size_t count) {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) list.push_back((downloads / "report.pdf").string());
        return list;
    };
    EXPECT_TRUE(*call("reveal_item_in_dir", Json{{"paths", paths(32)}}));
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0].size(), 32u);
    // Counted before any path is read: not even a bad one is looked at.
    Json too_many = paths(33);
    // Index 32 is the last of the 33 entries. If the entries were decoded first, this number would
    // give an argument error instead of the limit's text.
    too_many[32] = 5;
    for (const auto& list : {paths(33), too_many}) {
        EXPECT_EQ(call("reveal_item_in_dir", Json{{"paths", list}})->error(), "A call may reveal at most 32 paths.");
    }
    // Still only the accepted call with 32 paths.
    EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(RevealScope, AFailureToShowTheItemRejectsTheCall) {
    reveal_error = "Could not open file:///x: no program";
    // The downloads folder itself passes the path check, so the error can only come from the
    // service, and it reaches the page unchanged.
    EXPECT_EQ(call("reveal_item_in_dir", Json{{"path", downloads.string()}})->error(), *reveal_error);
}

}  // namespace
}  // namespace quorvalen
