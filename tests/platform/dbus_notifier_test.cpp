#include "platform/dbus_notifier.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace quorvalen {
namespace {

TEST(DbusNotifier, WithoutASessionBusItSaysSo) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvalen-test-bus", 1);
    DbusNotifier notifier;
    const auto shown = notifier.notify({"Quorvalen", "title", "body"});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "No desktop notification service is running.");
}

}  // namespace
}  // namespace quorvalen
