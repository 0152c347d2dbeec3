#include <gtest/gtest.h>

#include "app/idle_state.hpp"
#include "harness/ipc_call.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

// Through the access check and the dispatcher, as the service's page in window main calls them.
TEST(IdleAndMediaCommands, AnswerThePage) {
    TempDir dir;
    TestShell app(dir.path());
    testing::IpcCaller ipc(app);
    const auto page = testing::remote_page_url("regional-app");
    app.user_idle_.answer = IdleSample{1500, 90000};
    EXPECT_EQ(ipc.call_json("main", page, "get_windows_idle_state"),
              Json::parse(R"({"supported":true,"idleMs":1500,"sampledAtMs":90000})"));
    app.user_idle_.answer.reset();
    EXPECT_EQ(ipc.call_json("main", page, "get_windows_idle_state").error(), "Windows GetLastInputInfo failed.");

    const auto reset = ipc.call_json("main", page, "reset_webview_media_permissions");
    ASSERT_TRUE(reset) << reset.error();
    ASSERT_EQ(reset->size(), 6U);
    EXPECT_EQ((*reset)[0], "https://app.quorvalen.example: microphone");
    EXPECT_EQ((*reset)[5], "https://app.quorvalen-regional.example: camera");
}

}  // namespace
}  // namespace quorvalen
