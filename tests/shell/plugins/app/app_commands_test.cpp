// The app plugin as pages call it: through the access check, argument decoding, the handler and
// the reply.
#include <gtest/gtest.h>

#include "harness/ipc_call.hpp"
#include "shell/plugins/app/app_plugin.hpp"
#include "shell/plugins/core/core_plugins.hpp"
#include "shell/plugins/plugin_router.hpp"

namespace quorvalen {
namespace {

using testing::IpcCaller;
using testing::TempDir;
using testing::TestShell;

// Runs the table from a remote page in the `main` window, then repeats single commands from the
// start page and from the overlay page to show that the answer also depends on who asks.
TEST(AppCommands, AnswerEveryPageOfTheGrantTable) {
    TempDir dir;
    TestShell shell(dir.path());
    IpcCaller ipc(shell, plugin_router({app_plugin()}));
    const std::string app_page = testing::remote_page_url("main-cdn", "/embed");
    // `expected` holds either a JSON value or a failure, so granted and refused calls share one
    // loop and one comparison. A default `Json()` is null, the reply of a command that has nothing
    // to return. The refusals fall into two groups: an argument that cannot be decoded names the
    // argument and the command, while a well-formed but unsupported event name gives the plugin's
    // own short text.
    const struct {
        const char* command;
        Json args;
        Result<Json> expected;
    } cases[] = {
        {"version", Json::object(), "0.1.31"},
        {"shell_version", Json::object(), "0.1.31"},
        {"supports_multiple_windows", Json::object(), true},
        // The test program is neither an AppImage nor a packaged file.
        {"bundle_type", Json::object(), Json()},
        {"register_listener", Json{{"event", "back-button"}, {"handler", "quorvalen-channel-3"}}, Json()},
        {"remove_listener", Json{{"event", "back-button"}, {"channelId", 3u}}, Json()},
        {"register_listener", Json{{"event", "resume"}, {"handler", 1u}}, fail("unknown event resume")},
        {"remove_listener", Json{{"event", "resume"}, {"channelId", 1u}}, fail("unknown event resume")},
        {"register_listener", Json{{"event", "back-button"}},
         fail("invalid args `handler` for command `register_listener`: command register_listener missing required "
              "key handler")},
        {"register_listener", Json{{"event", "back-button"}, {"handler", nullptr}},
         fail("invalid args `handler` for command `register_listener`: expected a channel")},
        {"register_listener", Json{{"event", 5}, {"handler", 1u}},
         fail("invalid args `event` for command `register_listener`: invalid type: an integer, expected a string")},
        {"remove_listener", Json{{"event", "back-button"}, {"channelId", -1}},
         fail("invalid args `channelId` for command `remove_listener`: invalid value: integer -1, expected an "
              "unsigned 32-bit integer")},
    };
    // Several rows share a command, so a failure prints the arguments too.
    for (const auto& c : cases) {
        EXPECT_EQ(ipc.call_json("main", app_page, "plugin:app|" + std::string(c.command), c.args), c.expected)
            << c.command << " " << c.args.dump();
    }
    // No arguments are passed here, and the command still answers.
    EXPECT_EQ(ipc.call_json("main", testing::start_page_url(), "plugin:app|supports_multiple_windows"), Json(true));
    // The same `bundle_type` that answers null in the table is refused by the access check for the
    // overlay, and the error names the full command with its plugin prefix.
    EXPECT_EQ(ipc.call_json("voice-overlay", testing::overlay_page_url(), "plugin:app|bundle_type").error(),
              "Command plugin:app|bundle_type not allowed by ACL");
}

}  // namespace
}  // namespace quorvalen
