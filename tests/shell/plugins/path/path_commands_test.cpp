// The path plugin as pages call it: through the access check, argument decoding, the handler and
// the reply.
#include <gtest/gtest.h>

#include <unistd.h>

#include "harness/ipc_call.hpp"
#include "shell/plugins/path/path_plugin.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// Runs each command with good and bad arguments from a page that is granted them, then checks the
// grant itself from two other pages. Expected errors are compared in full, because their text
// shows which stage refused the call: argument errors begin with "invalid args", while the others
// come from the command's own work.
TEST(PathCommands, AnswerEveryPageOfTheGrantTable) {
    TempDir dir;
    TestShell shell(dir.path());
    IpcCaller ipc(shell, plugin_router({path_plugin()}));
    // The test shell names its folders by number, so directory 14 must resolve to this path.
    const std::string app_data = (dir.path() / "base-14").string();
    char here[4096];
    // Relative parts given to "resolve" start from the process's working folder, so the expected
    // value has to be read at run time.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // Directory numbers 0 and 24 fail while the argument is decoded, but 11 is decoded and fails
    // only when its folder is looked up. A path with ".." is accepted while it stays inside the
    // folder: "icons/../a.png" gives "a.png", but "../x" climbs out and is refused. An absolute
    // path is refused too, where "join" accepts one as its first part. A null "path" acts like a
    // missing one.
    const struct {
        const char* command;
        Json args;
        // Holds either the JSON reply or the error text, so one comparison covers both outcomes.
        Result<Json> expected;
    } cases[] = {
        {"resolve_directory", Json{{"directory", 14u}}, app_data},
        {"resolve_directory", Json{{"directory", 14u}, {"path", "icons/a.png"}}, app_data + "/icons/a.png"},
        {"resolve_directory", Json{{"directory", 14u}, {"path", nullptr}}, app_data},
        {"resolve_directory", Json{{"directory", 14u}, {"path", "icons/../a.png"}}, app_data + "/a.png"},
        {"resolve_directory", Json{{"directory", 14u}, {"path", "../x"}},
         fail("cannot traverse directory, rewrite the path without the use of `../`")},
        {"resolve_directory", Json{{"directory", 14u}, {"path", "/etc/passwd"}},
         fail("The path /etc/passwd is not inside the folder.")},
        {"resolve_directory", Json{{"directory", 11u}}, fail("unknown path")},
        {"resolve_directory", Json{{"directory", 0u}},
         fail("invalid args `directory` for command `resolve_directory`: unknown base directory 0")},
        {"resolve_directory", Json{{"directory", 24u}},
         fail("invalid args `directory` for command `resolve_directory`: unknown base directory 24")},
        {"resolve_directory", Json{{"directory", "AppData"}},
         fail("invalid args `directory` for command `resolve_directory`: invalid type: a string, expected an "
              "unsigned 64-bit integer")},
        {"resolve_directory", Json::object(),
         fail("invalid args `directory` for command `resolve_directory`: command resolve_directory missing required "
              "key directory")},
        {"join", Json{{"paths", {"/a", "b", "../c"}}}, "/a/c"},
        {"join", Json{{"paths", {"/a", 3}}},
         fail("invalid args `paths` for command `join`: invalid type: an integer, expected a string")},
        {"resolve", Json{{"paths", {"x"}}}, std::string(here) + "/x"},
        {"resolve", Json{{"paths", {"/x", "..", "y"}}}, "/y"},
        {"normalize", Json{{"path", "a//b/../c/"}}, "a/c/"},
        {"is_absolute", Json{{"path", "/a"}}, true},
        {"dirname", Json{{"path", "/a/b.txt"}}, "/a"},
        {"dirname", Json{{"path", "/"}}, fail("path does not have a parent")},
        {"extname", Json{{"path", "/a/b.txt"}}, "txt"},
        {"extname", Json{{"path", "/a/b"}}, fail("path does not have an extension")},
        {"basename", Json{{"path", "/a/b.txt"}}, "b.txt"},
        {"basename", Json{{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
        {"basename", Json{{"path", ".."}}, fail("path does not have a basename")},
        {"basename", Json{{"path", "/a"}, {"ext", false}},
         fail("invalid args `ext` for command `basename`: invalid type: a boolean, expected a string")},
        {"normalize", Json::object(),
         fail("invalid args `path` for command `normalize`: command normalize missing required key path")},
    };
    const std::string app_page = testing::remote_page_url("main-voice", "/room");
    for (const auto& c : cases) {
        // The table holds bare command names, and the router needs the plugin prefix in front of
        // them.
        EXPECT_EQ(ipc.call_json("main", app_page, "plugin:path|" + std::string(c.command), c.args), c.expected)
            << c.command << " " << c.args.dump();
    }
    // The start page holds the grant as well, so the commands are not limited to remote pages.
    EXPECT_EQ(ipc.call_json("main", testing::start_page_url(), "plugin:path|join", Json{{"paths", {"a", "b"}}}),
              Json("a/b"));
    // The arguments are valid, so the refusal comes from the access check and depends on the
    // calling page alone.
    EXPECT_EQ(ipc.call_json("voice-overlay", testing::overlay_page_url(), "plugin:path|join",
                            Json{{"paths", {"a"}}}).error(),
              "Command plugin:path|join not allowed by ACL");
}

}  // namespace
}  // namespace quorvalen
