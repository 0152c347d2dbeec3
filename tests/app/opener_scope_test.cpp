#include <gtest/gtest.h>

#include "app/run.hpp"
#include "harness/ipc_call.hpp"

namespace quorvalen {
namespace {

using testing::TempDir;
using testing::TestShell;

TEST(OpenerScope, TheAuthoritysScopeDecidesAndWithoutOneNothingOpens) {
    TempDir dir;
    TestShell app(dir.path());
    EXPECT_EQ(check_open_url_scope(app, "https://example.org/").error(), "Not allowed to open url https://example.org/");

    app.access = std::shared_ptr<const AccessAuthority>(&testing::builtin_access_authority(), [](const AccessAuthority*) {});
    for (const char* allowed : {"https://example.org/a?b", "http://example.org/", "mailto:a@example.org", "tel:+100"}) {
        EXPECT_TRUE(check_open_url_scope(app, allowed)) << allowed;
    }
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "quorvalen://localhost/index.html", ""}) {
        const auto result = check_open_url_scope(app, refused);
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + refused);
    }
}

}  // namespace
}  // namespace quorvalen
