#include "platform/dbus_notifier.hpp"

#include <gio/gio.h>

#include <memory>

namespace quorvalen {
namespace {

constexpr int kCallTimeoutMs = 5000;

}  // namespace

Status DbusNotifier::notify(const DesktopNotification& notification) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return fail(kNoNotificationServiceText);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", notification.app_name.c_str(), 0U, "", notification.title.c_str(),
                      notification.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        std::string text = absent || error == nullptr ? std::string(kNoNotificationServiceText)
                                                      : "The desktop notification service failed: " +
                                                            std::string(error->message);
        g_clear_error(&error);
        return fail(std::move(text));
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace quorvalen
